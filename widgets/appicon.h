#pragma once

#include <QColor>
#include <QIcon>

namespace widgets {

// The programs' window icon: a speech bubble in the program's own colour (the same picture as
// the installed SVG icons).
QIcon chatIcon(const QColor &bubble);

// Each program's colour, as its installed icon has it.
inline const QColor ServerColour { 0, 0, 128 };
inline const QColor ClientColour { 0, 120, 80 };

} // namespace widgets
