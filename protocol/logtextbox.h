#pragma once

#include "textbuffer.h"

#include <QPlainTextEdit>
#include <QElapsedTimer>
#include <QTimer>

namespace protocol {

// A read-only text box that shows a TextBuffer. Changes are taken in at the next turn of the
// event loop, and at most every SyncInterval, so a burst of appends costs one layout and one
// repaint, not one per line, and a busy relay is not held up by painting; the buffer itself
// always holds the exact text at once.
class LogTextBox final : public QPlainTextEdit
{
    Q_OBJECT
public:
    explicit LogTextBox(TextBuffer &buffer, QWidget *parent = nullptr);

    static constexpr int SyncInterval = 50; // milliseconds

    // Whether each change puts the caret at the end (and so shows the last lines). When off,
    // the view stays where the user scrolled it.
    void setFollowEnd(bool follow) { m_followEnd = follow; }
    bool followEnd() const { return m_followEnd; }

    void scheduleSync();
    // Takes in every pending change now.
    void sync();

private:
    TextBuffer &m_buffer;
    QTimer m_syncTimer;
    QElapsedTimer m_sinceSync;
    bool m_followEnd = true;
};

// CR LF is one line break on screen (the text box would otherwise show an empty line for the CR).
QString toDisplayText(QStringView text);

} // namespace protocol
