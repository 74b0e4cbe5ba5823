#pragma once

#include <QColor>
#include <QObject>
#include <QPalette>

#include <vector>

class QWidget;

namespace widgets {

// The contrast of two colours, from 1 (the same) to 21 (black on white), as accessibility
// guidelines measure it.
double contrastRatio(const QColor &a, const QColor &b);

// The contrast below which a text counts as unreadable (the common accessibility threshold).
inline constexpr double ReadableContrast = 4.5;
// The contrast a control's own marks (a check box's box) need against their background.
inline constexpr double MarkContrast = 3.0;

// The text colour to draw on the background: the one wanted wherever it can be read; otherwise
// the nearest colour of the same hue, made lighter or darker, that can; failing both, the most
// readable one of that hue.
QColor readableOn(const QColor &text, const QColor &background);

// Keeps the text of a window's controls readable on the background the system's colour scheme
// gives them, and follows a change of the scheme while the program runs.
class ReadableColours final : public QObject
{
public:
    explicit ReadableColours(QWidget *window);

    // A control whose text should be drawn in a colour of its own...
    void add(QWidget *control, const QColor &text, QPalette::ColorRole background);
    // ...or in one of the scheme's colours.
    void add(QWidget *control, QPalette::ColorRole text, QPalette::ColorRole background);
    // A check box whose box must stand out from the window's background: its outline, which
    // the style draws a shade darker than the box's window colour, is kept at MarkContrast.
    void addCheckBox(QWidget *checkBox);
    // The control's colours are now set by other means and are left as they are.
    void release(QWidget *control);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Rule
    {
        QWidget *control;
        QColor text; // invalid: the scheme's textRole
        QPalette::ColorRole textRole;
        QPalette::ColorRole background;
    };
    void apply(const Rule &rule) const;
    void applyCheckBox(QWidget *checkBox) const;

    QWidget *m_window;
    std::vector<Rule> m_rules;
    std::vector<QWidget *> m_checkBoxes;
};

} // namespace widgets
