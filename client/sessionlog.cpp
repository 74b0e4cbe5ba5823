#include "sessionlog.h"

#include <algorithm>

namespace wisplet {

namespace {

// A text's lines, its line breaks as the box takes them.
QList<QStringView> linesOf(QStringView text)
{
    QList<QStringView> lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c != u'\r' && c != u'\n' && c != QChar::ParagraphSeparator)
            continue;
        lines.append(text.sliced(start, i - start));
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    lines.append(text.sliced(start));
    return lines;
}

} // namespace

SessionLog::SessionLog(qint64 bound)
    : m_bound(bound)
{ }

qsizetype SessionLog::breaksIn(QStringView text)
{
    qsizetype breaks = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n' || c == QChar::ParagraphSeparator)
            ++breaks;
        else if (c == u'\r' && (i + 1 == text.size() || text[i + 1] != u'\n'))
            ++breaks;
    }
    return breaks;
}

void SessionLog::replaced(QStringView text)
{
    ++m_box;
    // The text and the line break behind it.
    m_boxBlocks = breaksIn(text) + 2;
}

void SessionLog::appended(QStringView text, const QDateTime &arrived)
{
    const qsizetype breaks = breaksIn(text);
    Line line { m_next++, arrived, text.toString(), false, m_box, m_boxBlocks - 1, breaks + 1 };
    m_boxBlocks += breaks + 1;
    m_bytes += costOf(line.text);
    m_lines.push_back(std::move(line));
    keepWithinBound();
}

void SessionLog::markNamesUser()
{
    if (!m_lines.empty())
        m_lines.back().namesUser = true;
}

void SessionLog::keepWithinBound()
{
    // The newest text stays, however long.
    while (m_bytes > m_bound && m_lines.size() > 1) {
        const qint64 cost = costOf(m_lines.front().text);
        m_bytes -= cost;
        m_droppedBytes += cost;
        ++m_droppedLines;
        m_lines.pop_front();
    }
}

const SessionLog::Line *SessionLog::line(qint64 number) const
{
    if (number < firstKept() || number >= m_next)
        return nullptr;
    return &m_lines[std::size_t(number - firstKept())];
}

const SessionLog::Line *SessionLog::lineAtBlock(qsizetype block) const
{
    // The texts in the box are the newest, in the order of their blocks.
    const auto inBox = std::partition_point(m_lines.begin(), m_lines.end(),
                                            [this](const Line &l) { return l.box != m_box; });
    const auto after = std::upper_bound(
        inBox, m_lines.end(), block, [](qsizetype b, const Line &l) { return b < l.firstBlock; });
    if (after == inBox)
        return nullptr;
    const Line &found = *std::prev(after);
    return block < found.firstBlock + found.blocks ? &found : nullptr;
}

std::optional<SessionLog::Match> SessionLog::find(QStringView needle,
                                                  const std::optional<Match> &from, bool forward,
                                                  Qt::CaseSensitivity cs, bool *wrapped) const
{
    if (wrapped)
        *wrapped = false;
    if (needle.isEmpty() || m_lines.empty())
        return std::nullopt;
    const qint64 count = qint64(m_lines.size());
    const bool fromKept = from && line(from->line);
    const qint64 start = fromKept ? from->line - firstKept() : forward ? 0 : count - 1;
    // Each text once, the first from the place found and again, at the end, up to it.
    for (qint64 k = 0; k <= count; ++k) {
        if (k == count && !fromKept)
            break;
        const qint64 index = ((forward ? start + k : start - k) % count + count) % count;
        const QString &text = m_lines[std::size_t(index)].text;
        qsizetype at = -1;
        if (forward) {
            at = text.indexOf(needle, k == 0 && fromKept ? from->at + 1 : 0, cs);
            if (k == count && at > from->at)
                at = -1;
        } else if (k == 0 && fromKept) {
            at = from->at > 0 ? text.lastIndexOf(needle, from->at - 1, cs) : -1;
        } else {
            at = text.lastIndexOf(needle, -1, cs);
            if (k == count && at < from->at)
                at = -1;
        }
        if (at < 0)
            continue;
        if (wrapped)
            *wrapped = k == count || (forward ? index < start : index > start);
        return Match { firstKept() + index, at, needle.size() };
    }
    return std::nullopt;
}

QString SessionLog::droppedText() const
{
    if (m_droppedLines == 0)
        return QString();
    return QStringLiteral("%1 earlier %2 (%3 MB) %4 not kept")
        .arg(m_droppedLines)
        .arg(m_droppedLines == 1 ? QStringLiteral("line") : QStringLiteral("lines"))
        .arg(double(m_droppedBytes) / (1024 * 1024), 0, 'f', 1)
        .arg(m_droppedLines == 1 ? QStringLiteral("was") : QStringLiteral("were"));
}

QByteArray SessionLog::saveText(const QDateTime &savedAt) const
{
    const QString timeFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    QString out
        = QStringLiteral("Wisplet transcript, saved ") + savedAt.toString(timeFormat) + u'\n';
    if (m_droppedLines > 0)
        out += droppedText() + u'\n';
    for (const Line &line : m_lines) {
        QList<QStringView> lines = linesOf(line.text);
        // A notice stands between line breaks of its own.
        while (lines.size() > 1 && lines.front().isEmpty())
            lines.removeFirst();
        while (lines.size() > 1 && lines.back().isEmpty())
            lines.removeLast();
        const QString stamp = u'[' + line.arrived.toString(timeFormat) + QStringLiteral("] ");
        const QString indent(stamp.size(), u' ');
        for (qsizetype i = 0; i < lines.size(); ++i) {
            out += i == 0 ? stamp : indent;
            out += lines[i];
            out += u'\n';
        }
    }
    return out.toUtf8();
}

} // namespace wisplet
