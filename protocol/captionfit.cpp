/*
 * Picks one font size for a window so that the captions fit the controls at their present sizes.
 * fitFontToCaptions() goes down from the window's font, and at each size fits() compares what
 * needed() computes with a child's width and height. The controls are not resized; only the
 * window's font changes.
 */
#include "captionfit.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>

#include <algorithm>

namespace protocol {
namespace {

// A doubled "&&" stands for a visible "&", so it is parked as \x01 while the single marks are
// removed: "&Save && Quit" becomes "Save & Quit".
QString withoutMnemonic(QString text)
{
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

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
        return { margin + fm.horizontalAdvance(withoutMnemonic(button->text())),
                 fm.height() + 4 };
    }
    if (auto *label = qobject_cast<const QLabel *>(control))
        return { fm.horizontalAdvance(withoutMnemonic(label->text())), fm.height() };
    if (auto *frame = qobject_cast<const QGroupBox *>(control))
        return { fm.horizontalAdvance(frame->title()) + 16, 0 };
    // Typed text can scroll sideways, so only the height counts.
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

bool captionFits(const QWidget *control) { return fits(control, control->font()); }

void fitFontToCaptions(QWidget *window)
{
    const QList<QWidget *> controls = window->findChildren<QWidget *>();
    QFont font = window->font();
    // pointSizeF() is -1 for a font set in pixels; the search then starts at 9.
    const qreal largest = font.pointSizeF() > 0 ? font.pointSizeF() : 9.0;
    // From 9.0 it tries 9.0, 8.5 and so on down to 6.0. If none fits, the last size tried stays.
    for (qreal size = largest; size >= 6.0; size -= 0.5) {
        font.setPointSizeF(size);
        const bool allFit = std::all_of(controls.begin(), controls.end(),
                                        [&](const QWidget *c) { return fits(c, font); });
        if (allFit)
            break;
    }
    window->setFont(font);
}

} // namespace protocol
