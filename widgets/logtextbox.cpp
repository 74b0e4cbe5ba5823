#include "logtextbox.h"

#include <QScrollBar>
#include <QTextCursor>

#include <algorithm>

namespace widgets {

QString toDisplayText(QStringView text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        out.append(c);
    }
    return out;
}

LogTextBox::LogTextBox(text::TextBuffer &buffer, QWidget *parent)
    : QPlainTextEdit(parent)
    , m_buffer(buffer)
{
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_syncTimer.setSingleShot(true);
    connect(&m_syncTimer, &QTimer::timeout, this, &LogTextBox::sync);
}

void LogTextBox::scheduleSync()
{
    if (m_syncTimer.isActive())
        return;
    const int interval = m_busy ? m_busyInterval : m_interval;
    const qint64 since = m_sinceSync.isValid() ? m_sinceSync.elapsed() : interval;
    m_syncTimer.start(int(std::max<qint64>(0, interval - since)));
}

void LogTextBox::sync()
{
    m_syncTimer.stop();
    const qint64 elapsed
        = m_sinceSync.isValid() ? std::max<qint64>(m_sinceSync.elapsed(), 1) : 1000;
    m_sinceSync.start();
    const quint64 generation = m_buffer.generation();
    const text::TextBuffer::Change change = m_buffer.takeChange();
    m_busy = (m_buffer.intake() - m_intakeAtSync) * 1000 / elapsed > BusyRate;
    m_intakeAtSync = m_buffer.intake();
    if (change.isEmpty())
        return;
    // Between the steps, each a fraction of a millisecond, the owner's urgent work runs.
    const auto urgent = [this] {
        if (m_urgentWork)
            m_urgentWork();
    };
    QScrollBar *bar = verticalScrollBar();
    const int kept = bar->value();
    if (change.replaced) {
        clear();
        urgent();
    }
    QTextCursor end(document());
    end.movePosition(QTextCursor::End);
    // The pieces are read from the buffer itself, so the text is never copied whole. Urgent
    // work only appends behind the range, unless it replaces the text: then the rest of the
    // range is stale, and the sync that the replacement asked for starts over.
    // One edit block holds all the pieces, so that the text box lays out the new end of the
    // text once, when the block ends, rather than after every piece.
    qsizetype at = change.from;
    if (!change.replaced && at > 0 && at < change.to && m_buffer.text()[at - 1] == u'\r'
        && m_buffer.text()[at] == u'\n') {
        // A CR LF split between two intakes: the box already broke the line at the CR.
        ++at;
    }
    end.beginEditBlock();
    while (at < change.to && m_buffer.generation() == generation) {
        const QStringView text = m_buffer.text();
        // Pieces end at a line break where there is one, so that lines stay whole and a CR LF
        // is never split.
        qsizetype cut = std::min(change.to, at + PieceSize);
        if (cut < change.to) {
            const qsizetype lineEnd = text.indexOf(u'\n', cut);
            cut = lineEnd < 0 || lineEnd >= change.to ? change.to : lineEnd + 1;
        }
        end.insertText(toDisplayText(text.sliced(at, cut - at)));
        at = cut;
        urgent();
    }
    end.endEditBlock();
    urgent();
    if (m_followEnd) {
        moveCursor(QTextCursor::End);
        urgent();
        bar->setValue(bar->maximum());
    } else {
        bar->setValue(kept);
    }
    if (m_urgentWork) {
        // Paint now rather than at the next turn of the event loop, so that the urgent work
        // can run right after it.
        viewport()->repaint();
        urgent();
    }
}

} // namespace widgets
