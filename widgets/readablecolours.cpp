/*
 * Corrects colours by measured contrast against the window's palette. Registering a control stores
 * it and colours it at once; the event filter on the window goes through the stored controls again
 * when the window's palette changes. Both paths start from the window's palette and the wanted
 * colour, not from an earlier result, so repeated scheme changes do not add up.
 */
#include "readablecolours.h"

#include <QEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace widgets {
namespace {

// Undoes the sRGB gamma, since the luminance weights hold for linear light only.
double linear(double channel)
{
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double luminance(const QColor &c)
{
    const QColor rgb = c.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF())
        + 0.0722 * linear(rgb.blueF());
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = luminance(a), lb = luminance(b);
    // The 0.05 keeps black from dividing by zero: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor readableOn(const QColor &text, const QColor &background)
{
    if (contrastRatio(text, background) >= ReadableContrast)
        return text;
    const QColor hsl = text.toHsl();
    const int hue = hsl.hslHue(), saturation = hsl.hslSaturation(), lightness = hsl.lightness();
    // Step away from the wanted lightness both ways; the first readable step is the nearest.
    QColor best = text;
    double bestContrast = contrastRatio(text, background);
    for (int step = 1; step <= 255; ++step) {
        // From lightness 100 the order is 101, 99, 102, 98, so a tie goes to the lighter colour;
        // past either end of the range only the other side is tried.
        for (const int l : { lightness + step, lightness - step }) {
            if (l < 0 || l > 255)
                continue;
            const QColor candidate = QColor::fromHsl(hue, saturation, l).toRgb();
            const double contrast = contrastRatio(candidate, background);
            if (contrast >= ReadableContrast)
                return candidate;
            if (contrast > bestContrast) {
                best = candidate;
                bestContrast = contrast;
            }
        }
    }
    return best;
}

ReadableColours::ReadableColours(QWidget *window)
    : QObject(window)
    , m_window(window)
{
    window->installEventFilter(this);
}

void ReadableColours::add(QWidget *control, const QColor &text, QPalette::ColorRole background)
{
    m_rules.push_back({ control, text, QPalette::Text, background });
    apply(m_rules.back());
}

void ReadableColours::add(QWidget *control, QPalette::ColorRole text,
                          QPalette::ColorRole background)
{
    // The invalid colour makes apply() look the role up at each change, so the text follows a new
    // scheme.
    m_rules.push_back({ control, QColor(), text, background });
    apply(m_rules.back());
}

void ReadableColours::release(QWidget *control)
{
    // Rules hold bare pointers, so a control destroyed before the window must be released first.
    // The palette it was last given stays.
    std::erase_if(m_rules, [control](const Rule &rule) { return rule.control == control; });
}

void ReadableColours::apply(const Rule &rule) const
{
    // The window's own palette is the scheme's: only its controls have colours of their own.
    const QPalette scheme = m_window->palette();
    const QColor background = scheme.color(QPalette::Active, rule.background);
    const QColor wanted
        = rule.text.isValid() ? rule.text : scheme.color(QPalette::Active, rule.textRole);
    // Starting from the control's own palette keeps its other roles. The background goes into Base
    // whichever role it was read from.
    QPalette palette = rule.control->palette();
    palette.setColor(QPalette::Base, background);
    palette.setColor(QPalette::Text, readableOn(wanted, background));
    rule.control->setPalette(palette);
}

void ReadableColours::addCheckBox(QWidget *checkBox)
{
    m_checkBoxes.push_back(checkBox);
    applyCheckBox(checkBox);
}

void ReadableColours::applyCheckBox(QWidget *checkBox) const
{
    const QColor background = m_window->palette().color(QPalette::Active, QPalette::Window);
    // The outline as the style draws it from the box's window colour.
    const auto outline = [](const QColor &window) { return window.darker(140).lighter(110); };
    QColor window = background;
    const bool dark = background.lightness() < 128;
    // 64 steps of 6 levels exceed the whole 0 to 255 range, so the loop ends even where
    // MarkContrast cannot be reached.
    for (int step = 0; step < 64 && contrastRatio(outline(window), background) < MarkContrast;
         ++step) {
        window = QColor::fromHsl(window.hslHue(), window.hslSaturation(),
                                 std::clamp(window.lightness() + (dark ? 6 : -6), 0, 255));
    }
    QPalette palette = checkBox->palette();
    palette.setColor(QPalette::Window, window);
    checkBox->setPalette(palette);
}

bool ReadableColours::eventFilter(QObject *watched, QEvent *event)
{
    // setPalette() on a control notifies that control, not the window, so recolouring does not set
    // itself off again.
    if (watched == m_window
        && (event->type() == QEvent::PaletteChange
            || event->type() == QEvent::ApplicationPaletteChange)) {
        for (const Rule &rule : m_rules)
            apply(rule);
        for (QWidget *checkBox : m_checkBoxes)
            applyCheckBox(checkBox);
    }
    return QObject::eventFilter(watched, event);
}

} // namespace widgets
