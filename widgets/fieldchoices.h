#pragma once

#include <QList>
#include <QObject>
#include <QString>

class QAbstractItemView;
class QAction;
class QCompleter;
class QLineEdit;
class QStandardItemModel;

namespace widgets {

// One entry of a field's list: what the list shows, and what choosing it puts into the field.
struct FieldChoice
{
    QString text;
    QString value;
};

// A list of choices that a text field offers beside what the user types: a small drop-down
// button inside the field's right edge, shown while there is something to choose, and Alt+Down
// in the field, open it; Enter or a click on an entry puts its value into the field. Typing is
// left as it was: nothing opens while the user types.
class FieldChoices final : public QObject
{
    Q_OBJECT
public:
    // name: what the list holds, for its button's tip and a screen reader.
    FieldChoices(QLineEdit *field, const QString &name);

    void setChoices(const QList<FieldChoice> &choices);
    // Opens the list, the entry for the field's text (or the first) current.
    void open();
    bool isOpen() const;
    // The drop-down button's action, and the list as it opens.
    QAction *openAction() const { return m_open; }
    QAbstractItemView *listView() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void choose(const QString &value);
    void paintButton();

    QLineEdit *m_field;
    QStandardItemModel *m_model;
    QCompleter *m_list;
    QAction *m_open;
};

} // namespace widgets
