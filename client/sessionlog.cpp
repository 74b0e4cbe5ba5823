#include "sessionlog.h"

#include "codepage.h"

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
    m_firstInBox = m_next;
    // The text and the line break behind it.
    m_boxBlocks = breaksIn(text) + 2;
}

void SessionLog::appended(QStringView text, const QDateTime &arrived)
{
    const qsizetype breaks = breaksIn(text);
    m_lines.push_back(Line { m_next++, arrived, qint32(m_boxBlocks - 1), qint32(breaks + 1),
                             qint32(text.size()), false });
    m_boxBlocks += breaks + 1;
    m_open.append(text);
    m_bytes += costOf(text.size());
    if (m_open.size() >= PackChars)
        closePack();
    keepWithinBound();
}

void SessionLog::closePack()
{
    // In the code page when it gives back every character, a byte each; else as they came.
    // Latin-1, which Qt converts many at a time, is the code page but for 0x80-0x9F: tried
    // first, the code page's own (slower) encoding only where that gives something else back.
    QByteArray bytes = m_open.toLatin1();
    bool wide = protocol::decode(bytes) != m_open;
    if (wide) {
        bytes = protocol::encode(m_open);
        wide = protocol::decode(bytes) != m_open;
    }
    if (wide)
        bytes = QByteArray(reinterpret_cast<const char *>(m_open.constData()),
                           m_open.size() * qsizetype(sizeof(QChar)));
    QByteArray packed = qCompress(bytes, CompressionLevel);
    packed.squeeze(); // it was made as large as the worst case
    m_packs.push_back(Pack { m_openFirst, std::move(packed), wide });
    m_openFirst = m_next;
    m_open.resize(0);
    m_viewNumber = -1;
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
        const qint64 cost = costOf(m_lines.front().size);
        m_bytes -= cost;
        m_droppedBytes += cost;
        ++m_droppedLines;
        m_keptAt += m_lines.front().size;
        m_lines.pop_front();
        // A pack goes with its last text.
        if (!m_packs.empty()
            && firstKept() == (m_packs.size() > 1 ? m_packs[1].first : m_openFirst)) {
            if (m_unpackedFirst == m_packs.front().first)
                m_unpackedFirst = -1;
            m_packs.pop_front();
            m_keptAt = 0;
            m_viewNumber = -1;
        }
    }
}

const SessionLog::Line *SessionLog::line(qint64 number) const
{
    if (number < firstKept() || number >= m_next)
        return nullptr;
    return &m_lines[std::size_t(number - firstKept())];
}

QString SessionLog::text(qint64 number) const
{
    return line(number) ? view(number).toString() : QString();
}

QStringView SessionLog::view(qint64 number) const
{
    // The pack that holds it, unpacked.
    qint64 first = m_openFirst;
    const QString *texts = &m_open;
    if (number < m_openFirst) {
        const auto after = std::upper_bound(m_packs.begin(), m_packs.end(), number,
                                            [](qint64 n, const Pack &p) { return n < p.first; });
        const Pack &pack = *std::prev(after);
        if (m_unpackedFirst != pack.first) {
            const QByteArray bytes = qUncompress(pack.packed);
            if (pack.wide)
                m_unpacked = QString(reinterpret_cast<const QChar *>(bytes.constData()),
                                     bytes.size() / qsizetype(sizeof(QChar)));
            else
                protocol::decodeInto(m_unpacked, bytes);
            m_unpackedFirst = pack.first;
        }
        first = pack.first;
        texts = &m_unpacked;
    }
    // Where it starts: after the text before it, or after it, when that one was the last
    // looked at (as find goes); else counted from the pack's first kept text.
    const Line &line = m_lines[std::size_t(number - firstKept())];
    qsizetype at = 0;
    if (m_viewFirst == first && m_viewNumber == number - 1 && number - 1 >= firstKept()) {
        at = m_viewAt + m_lines[std::size_t(number - 1 - firstKept())].size;
    } else if (m_viewFirst == first && m_viewNumber == number + 1) {
        at = m_viewAt - line.size;
    } else {
        qint64 n = first;
        if (first <= firstKept()) {
            n = firstKept();
            at = m_keptAt;
        }
        for (; n < number; ++n)
            at += m_lines[std::size_t(n - firstKept())].size;
    }
    m_viewFirst = first;
    m_viewNumber = number;
    m_viewAt = at;
    return QStringView(*texts).sliced(at, line.size);
}

const SessionLog::Line *SessionLog::lineAtBlock(qsizetype block) const
{
    // The texts in the box are the newest, in the order of their blocks.
    const auto inBox = m_lines.begin() + std::max<qint64>(0, m_firstInBox - firstKept());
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
        const QStringView text = view(firstKept() + index);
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
        QList<QStringView> lines = linesOf(view(line.number));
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

qint64 SessionLog::packedBytes() const
{
    qint64 bytes = m_open.capacity() * qint64(sizeof(QChar));
    for (const Pack &pack : m_packs)
        bytes += pack.packed.capacity();
    return bytes;
}

} // namespace wisplet
