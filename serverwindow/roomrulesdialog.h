#pragma once

#include "roomrules.h"

#include <QDialog>

class QCheckBox;
class QSpinBox;

namespace relayhall {

// The one place where the operator sets the room's rules: a check box for each, the flood
// limit's lines beside its own. It shows the rules it is given and tells the ones chosen; the
// window hands them to the engine as one value.
class RoomRulesDialog final : public QDialog
{
    Q_OBJECT
public:
    explicit RoomRulesDialog(QWidget *parent = nullptr);

    void setRules(const RoomRules &rules);
    RoomRules rules() const;

private:
    QCheckBox *chkMembersOnly;
    QCheckBox *chkNamesOwned;
    QCheckBox *chkOneNick;
    QCheckBox *chkFlood;
    QSpinBox *txtFlood;
    QCheckBox *chkCatchUp;
    QSpinBox *txtCatchUp;
};

} // namespace relayhall
