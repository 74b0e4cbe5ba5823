#pragma once

// Layouts are drawn up in twips, 1/1440 inch; 15 twips make one pixel at 96 dots per inch.
// Qt scales these logical pixels for high-DPI screens.

#include <QRect>
#include <QSize>

namespace widgets {

constexpr int twipsToPixels(int twips)
{
    return (twips + 7) / 15;
}
constexpr QRect twipsRect(int left, int top, int width, int height)
{
    return { twipsToPixels(left), twipsToPixels(top), twipsToPixels(width), twipsToPixels(height) };
}
constexpr QSize twipsSize(int width, int height)
{
    return { twipsToPixels(width), twipsToPixels(height) };
}

} // namespace widgets
