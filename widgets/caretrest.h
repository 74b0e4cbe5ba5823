#pragma once

#include <QObject>
#include <QTimer>

namespace widgets {

// The text caret stops blinking a while after the last key press or click, and blinks again at
// the next, as desktop toolkits have it: a window left focused with nobody at the keyboard
// costs the machine no wake-ups for a caret that nobody watches. The caret stays shown while it
// rests. One for the program, over all its windows; the blink's pace is the platform's.
class CaretRest final : public QObject
{
    Q_OBJECT
public:
    // As long as the desktops' own default.
    static constexpr int RestAfterMs = 10000;

    explicit CaretRest(QObject *parent = nullptr);
    ~CaretRest() override;

    bool isResting() const { return m_resting; }
    bool isCountingDown() const { return m_rest.isActive(); }
    // What the countdown ends with: the caret shown, still.
    void rest();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void wake();

    const int m_flashTime;
    QTimer m_rest;
    bool m_resting = false;
};

} // namespace widgets
