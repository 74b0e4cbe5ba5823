#include "roomrulesdialog.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>
#include <QVBoxLayout>

namespace relayhall {

namespace {

QCheckBox *ruleBox(const QString &caption, const QString &objectName, const QString &what,
                   QWidget *parent)
{
    auto *box = new QCheckBox(caption, parent);
    box->setObjectName(objectName);
    box->setToolTip(what);
    box->setAccessibleDescription(what);
    return box;
}

} // namespace

RoomRulesDialog::RoomRulesDialog(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("frmRules"));
    setWindowTitle(QStringLiteral("Room Rules"));
    setAccessibleName(windowTitle());
    chkMembersOnly = ruleBox(QStringLiteral("&Members only"), QStringLiteral("chkMembersOnly"),
                             QStringLiteral("Relay nothing from an address that holds no slot, "
                                            "but a join"),
                             this);
    chkNamesOwned = ruleBox(QStringLiteral("&Names owned"), QStringLiteral("chkNamesOwned"),
                            QStringLiteral("A user's line must begin with that user's own nick "
                                           "and a colon"),
                            this);
    chkOneNick = ruleBox(QStringLiteral("&One nick, one user"), QStringLiteral("chkOneNick"),
                         QStringLiteral("Refuse a join with a nick taken, or one that reads as a "
                                        "command"),
                         this);
    chkFlood
        = ruleBox(QStringLiteral("&Flood limit"), QStringLiteral("chkFlood"),
                  QStringLiteral("Relay at most so many lines of each user in five seconds"), this);
    txtFlood = new QSpinBox(this);
    txtFlood->setObjectName(QStringLiteral("txtFlood"));
    txtFlood->setRange(1, MaxFloodLimit);
    txtFlood->setValue(10);
    txtFlood->setEnabled(false);
    txtFlood->setAccessibleName(QStringLiteral("Flood limit lines"));
    auto *per = new QLabel(QStringLiteral("lines in 5 seconds"), this);
    per->setBuddy(txtFlood);
    connect(chkFlood, &QCheckBox::toggled, txtFlood, &QSpinBox::setEnabled);

    chkCatchUp = ruleBox(QStringLiteral("&Catch-up"), QStringLiteral("chkCatchUp"),
                         QStringLiteral("Send a user who joins the last chat lines said before"),
                         this);
    txtCatchUp = new QSpinBox(this);
    txtCatchUp->setObjectName(QStringLiteral("txtCatchUp"));
    txtCatchUp->setRange(1, protocol::MostEarlierLines);
    txtCatchUp->setValue(20);
    txtCatchUp->setEnabled(false);
    txtCatchUp->setAccessibleName(QStringLiteral("Catch-up lines"));
    auto *earlier = new QLabel(QStringLiteral("earlier lines to a user who joins"), this);
    earlier->setBuddy(txtCatchUp);
    connect(chkCatchUp, &QCheckBox::toggled, txtCatchUp, &QSpinBox::setEnabled);

    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *flood = new QHBoxLayout;
    flood->addWidget(chkFlood);
    flood->addWidget(txtFlood);
    flood->addWidget(per);
    flood->addStretch();
    auto *catchUp = new QHBoxLayout;
    catchUp->addWidget(chkCatchUp);
    catchUp->addWidget(txtCatchUp);
    catchUp->addWidget(earlier);
    catchUp->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(chkMembersOnly);
    layout->addWidget(chkNamesOwned);
    layout->addWidget(chkOneNick);
    layout->addLayout(flood);
    layout->addLayout(catchUp);
    layout->addWidget(buttons);
}

void RoomRulesDialog::setRules(const RoomRules &rules)
{
    chkMembersOnly->setChecked(rules.membersOnly);
    chkNamesOwned->setChecked(rules.namesOwned);
    chkOneNick->setChecked(rules.oneNickOneUser);
    chkFlood->setChecked(rules.floodLimit > 0);
    if (rules.floodLimit > 0)
        txtFlood->setValue(rules.floodLimit);
    chkCatchUp->setChecked(rules.catchUp > 0);
    if (rules.catchUp > 0)
        txtCatchUp->setValue(rules.catchUp);
}

RoomRules RoomRulesDialog::rules() const
{
    RoomRules rules;
    rules.membersOnly = chkMembersOnly->isChecked();
    rules.namesOwned = chkNamesOwned->isChecked();
    rules.oneNickOneUser = chkOneNick->isChecked();
    rules.floodLimit = chkFlood->isChecked() ? txtFlood->value() : 0;
    rules.catchUp = chkCatchUp->isChecked() ? txtCatchUp->value() : 0;
    return rules;
}

} // namespace relayhall
