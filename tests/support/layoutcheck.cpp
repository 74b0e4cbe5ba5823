/*
 * Reads a window's controls back for layout tests. A table built on the shared columns feeds
 * checkControl row by row, which finds the widget by object name and compares it property by
 * property, while focusChain separately walks Qt's circular focus order.
 */
#include "layoutcheck.h"

#include <QAbstractButton>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

QStringList focusChain(QWidget *from, int count)
{
    QStringList order;
    QWidget *w = from;
    for (int i = 0; i < count; ++i, w = w->nextInFocusChain()) {
        // Widgets without a name or without Tab focus are passed over and do not count. At least
        // one must qualify, or this loop goes round the circular chain without end.
        while (!(w->focusPolicy() & Qt::TabFocus) || w->objectName().isEmpty())
            w = w->nextInFocusChain();
        order.append(w->objectName());
    }
    // A count above the number of qualifying controls lists the first ones again.
    return order;
}

void addLayoutColumns()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("toolTip");
    QTest::addColumn<QString>("accessibleName");
}

void checkControl(QWidget *window, const QString &name, const QRect &geometry,
                  const QString &caption, const QString &toolTip, const QString &accessibleName)
{
    auto *control = window->findChild<QWidget *>(name);
    QVERIFY2(control, qPrintable(name));
    QCOMPARE(control->geometry(), geometry);
    QCOMPARE(control->toolTip(), toolTip);
    QCOMPARE(control->accessibleName(), accessibleName);
    // What counts as the caption depends on the widget class. For a control of another class the
    // caption column is not compared.
    if (auto *button = qobject_cast<QAbstractButton *>(control))
        QCOMPARE(button->text(), caption);
    else if (auto *label = qobject_cast<QLabel *>(control))
        QCOMPARE(label->text(), caption);
    else if (auto *line = qobject_cast<QLineEdit *>(control))
        QCOMPARE(line->text(), caption);
    else if (auto *frame = qobject_cast<QGroupBox *>(control))
        QCOMPARE(frame->title(), caption);
}
