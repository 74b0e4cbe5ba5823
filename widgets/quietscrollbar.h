#pragma once

#include <QScrollBar>

namespace widgets {

// A scroll bar that is drawn again only when what it shows changes: its handle's place and
// length in pixels, and whether it is at an end. A log that grows by a line moves its range by
// a line, which in a long log moves the handle by less than a pixel; every repaint of the
// groove's gradient (filled on the toolkit's paint threads, each woken for it) would cost a
// line's worth of work for nothing.
class QuietScrollBar final : public QScrollBar
{
    Q_OBJECT
public:
    explicit QuietScrollBar(Qt::Orientation orientation, QWidget *parent = nullptr);

    // Between hold() and release(), changes of the range and the value are drawn once, at
    // release(), if they changed the look: an intake sets them several times (the range grows
    // before the value follows it to the end), through looks that are never shown.
    void hold() { ++m_held; }
    void release();

protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Look
    {
        QRect handle;
        bool atMinimum = false;
        bool atMaximum = false;
        bool operator==(const Look &) const = default;
    };
    Look look() const;
    Look m_drawn; // as last painted
    int m_held = 0;
};

} // namespace widgets
