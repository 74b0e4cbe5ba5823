#pragma once

#include <QImage>
#include <QPaintEvent>
#include <QPixmap>
#include <QRegion>
#include <QScreen>
#include <QWidget>
#include <QtTest>

// What a widget is asked to paint, and what the screen shows of it, for the suites of the boxes
// that draw only what changed.

// The regions a widget is asked to paint, until a sentinel (a pixel asked for after the change
// looked at) has been painted: what the change itself asked for, the sentinel left out.
class PaintWatch : public QObject
{
public:
    explicit PaintWatch(QWidget *widget)
        : m_widget(widget)
    {
        widget->installEventFilter(this);
    }
    QRegion afterSentinel()
    {
        m_painted = QRegion();
        m_widget->update(Sentinel);
        if (!QTest::qWaitFor([&] { return m_painted.contains(Sentinel); }))
            qWarning("the sentinel was not painted");
        return m_painted - QRegion(Sentinel);
    }
    static constexpr QRect Sentinel { 0, 0, 1, 1 };

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::Paint)
            m_painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }

private:
    QWidget *m_widget;
    QRegion m_painted;
};

// Whether the screen (the window's backing store) shows the widget as drawn afresh whole. The
// widget's pending paints are done first.
inline bool screenShowsAWholeRedraw(QWidget *widget)
{
    PaintWatch(widget).afterSentinel();
    const QPoint at = widget->mapTo(widget->window(), QPoint());
    const QImage shown = widget->screen()
                             ->grabWindow(widget->window()->winId(), at.x(), at.y(),
                                          widget->width(), widget->height())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage fresh = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    return !shown.isNull() && shown == fresh;
}
