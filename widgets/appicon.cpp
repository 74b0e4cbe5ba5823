/*
 * Paints the same bubble with three dots once for each of four pixel sizes and collects the
 * pictures in one icon.
 */
#include "appicon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace widgets {

QIcon chatIcon(const QColor &bubble)
{
    QIcon icon;
    for (const int size : { 16, 32, 48, 64 }) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter p(&pixmap);
        p.setRenderHint(QPainter::Antialiasing);
        // At size 16 the factor is 0.25, so a dot's radius of 4.5 becomes 1.125 pixels.
        p.scale(size / 64.0, size / 64.0);
        // Drawn on a 64 x 64 grid, as the SVG files are.
        QPainterPath path;
        path.addRoundedRect(QRectF(4, 8, 56, 40), 12, 12);
        QPainterPath tail;
        tail.moveTo(16, 44);
        tail.lineTo(12, 58);
        tail.lineTo(30, 46);
        tail.closeSubpath();
        // The tail starts inside the bubble; united, the overlap is filled rather than left hollow
        // by the path's odd-even rule.
        p.fillPath(path.united(tail), bubble);
        p.setBrush(Qt::white);
        p.setPen(Qt::NoPen);
        for (const int x : { 18, 32, 46 })
            p.drawEllipse(QPointF(x, 28), 4.5, 4.5);
        p.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace widgets
