#include "quietscrollbar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace widgets {

QuietScrollBar::QuietScrollBar(Qt::Orientation orientation, QWidget *parent)
    : QScrollBar(orientation, parent)
{ }

QuietScrollBar::Look QuietScrollBar::look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return { style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider,
                                     this),
             value() == minimum(), value() == maximum() };
}

void QuietScrollBar::sliderChange(SliderChange change)
{
    // The toolkit's own change does no more than ask for a repaint (what a screen reader is
    // told goes with the value itself); a change of orientation or of the steps is drawn
    // whatever it looks like.
    if ((change == SliderValueChange || change == SliderRangeChange)
        && (m_held > 0 || look() == m_drawn))
        return;
    QScrollBar::sliderChange(change);
}

void QuietScrollBar::release()
{
    if (--m_held == 0 && look() != m_drawn)
        update();
}

void QuietScrollBar::paintEvent(QPaintEvent *event)
{
    m_drawn = look();
    QScrollBar::paintEvent(event);
}

} // namespace widgets
