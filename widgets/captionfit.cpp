#include "captionfit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <algorithm>
#include <cmath>

namespace widgets {
QString withoutMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

namespace {

// The space a control needs for its caption in a given font.
QSize needed(const QWidget *control, const QFont &font)
{
    const QFontMetrics fm(font);
    const QStyle *style = control->style();
    if (auto *check = qobject_cast<const QCheckBox *>(control)) {
        const int indicator = style->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, check)
            + style->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, check);
        return { indicator + fm.horizontalAdvance(withoutMnemonic(check->text())) + 2,
                 fm.height() };
    }
    if (auto *button = qobject_cast<const QPushButton *>(control)) {
        const int margin = 2 * style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        return { margin + fm.horizontalAdvance(withoutMnemonic(button->text())), fm.height() + 4 };
    }
    if (auto *label = qobject_cast<const QLabel *>(control))
        return { fm.horizontalAdvance(withoutMnemonic(label->text())), fm.height() };
    if (auto *frame = qobject_cast<const QGroupBox *>(control))
        return { fm.horizontalAdvance(frame->title()) + 16, 0 };
    if (qobject_cast<const QLineEdit *>(control))
        return { 0, fm.height() + 4 };
    return { 0, 0 };
}

bool fits(const QWidget *control, const QFont &font)
{
    const QSize need = needed(control, font);
    return need.width() <= control->width() && need.height() <= control->height();
}

} // namespace

void fitFontToCaptions(QWidget *window)
{
    const QList<QWidget *> controls = window->findChildren<QWidget *>();
    QFont font = window->font();
    const qreal largest = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
    const auto allFit = [&](const QFont &f) {
        return std::all_of(controls.begin(), controls.end(),
                           [&](const QWidget *c) { return fits(c, f); });
    };
    // Text grows about in proportion to the font size: estimate the size from the desktop's
    // own, then check it. Every size tried loads a font of its own, so try few.
    qreal scale = 1.0;
    for (const QWidget *c : controls) {
        const QSize need = needed(c, font);
        if (need.width() > 0)
            scale = std::min(scale, qreal(c->width()) / need.width());
        if (need.height() > 0)
            scale = std::min(scale, qreal(c->height()) / need.height());
    }
    qreal size = std::max(6.0, std::floor(largest * scale * 2) / 2);
    font.setPointSizeF(size);
    while (size > 6.0 && !allFit(font)) {
        size -= 0.5;
        font.setPointSizeF(size);
    }
    window->setFont(font);

    // A frame's caption takes the top of the frame, and its first row of controls stands just
    // below where a caption stood on the desktop the layout was drawn for: where the fitted font
    // makes the caption taller, the caption alone gets a smaller one, so that the row stays
    // inside the frame.
    for (QGroupBox *frame : window->findChildren<QGroupBox *>()) {
        const QList<QWidget *> inside = frame->findChildren<QWidget *>(Qt::FindDirectChildrenOnly);
        if (inside.isEmpty())
            continue;
        const int firstRow = (*std::min_element(inside.begin(), inside.end(),
                                                [](const QWidget *a, const QWidget *b) {
                                                    return a->y() < b->y();
                                                }))
                                 ->y();
        if (frame->contentsRect().top() <= firstRow)
            continue;
        for (QWidget *control : inside)
            control->setFont(font); // they keep the window's
        QFont caption = font;
        while (frame->contentsRect().top() > firstRow && caption.pointSizeF() > 6.0) {
            caption.setPointSizeF(caption.pointSizeF() - 0.5);
            frame->setFont(caption);
        }
    }
}

} // namespace widgets
