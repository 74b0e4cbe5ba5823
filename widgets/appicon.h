#pragma once

#include <QColor>
#include <QIcon>

namespace widgets {

// The programs' window icon: a speech bubble in the program's own colour (the same picture as
// the installed SVG icons).
QIcon chatIcon(const QColor &bubble);

} // namespace widgets
