#pragma once

#include <QRect>
#include <QStringList>

class QWidget;

// The names of the controls that Tab visits, from `from` on, `count` of them.
QStringList focusChain(QWidget *from, int count);

// The columns of a layout table: name, geometry, caption, toolTip, accessibleName.
void addLayoutColumns();

// Checks a control's place, caption (or text), tool tip and accessible name; a failure is
// reported as a test failure.
void checkControl(QWidget *window, const QString &name, const QRect &geometry,
                  const QString &caption, const QString &toolTip, const QString &accessibleName);
