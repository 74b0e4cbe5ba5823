#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <deque>
#include <optional>

namespace wisplet {

// Every text the transcript has shown this run, with when it arrived, kept in memory after the
// transcript box has started over (it holds 63,000 characters): what find searches and what
// "Save transcript…" writes. The oldest texts go once the kept ones would take more than the
// bound; how many went, and how much, is told. Each text knows where the box holds it while
// the box still does: the box's block it starts in, counted as the box counts line breaks (CR
// LF, a CR or an LF of its own, the paragraph separator: one each).
//
// The texts are held in packs of about PackChars characters, the newest pack as it came and
// each older one compressed, in the code page when every character has a place in it (as
// every character that came over the wire has), else as it came. What the bound counts is the
// texts as a plain string holds them, whatever the packs take: the bound says how much of the
// session is kept, the same lines however well they compress, and what is told as not kept is
// counted the same way.
class SessionLog
{
public:
    // The most the kept texts may take, counted as two bytes a character and Overhead a text.
    static constexpr qint64 DefaultBound = 10 * 1024 * 1024;
    static constexpr qint64 Overhead = 64;
    // A pack is compressed once it holds this many characters or more.
    static constexpr qsizetype PackChars = 32 * 1024;
    // zlib's fastest: a pack a few hundred lines long costs a fraction of a millisecond.
    static constexpr int CompressionLevel = 1;

    explicit SessionLog(qint64 bound = DefaultBound);

    struct Line
    {
        qint64 number; // from 0, in the order shown, never reused
        QDateTime arrived;
        qint32 firstBlock; // the box's block it starts in
        qint32 blocks; // the blocks it takes, its line break behind it not counted
        qint32 size; // its characters
        bool namesUser = false;
    };

    // The transcript's text was replaced (the welcome, the cleared-buffer block): the box
    // starts over with it, and none of the texts kept is in the box any more.
    void replaced(QStringView text);
    // A text was put into the transcript, a line break after it.
    void appended(QStringView text, const QDateTime &arrived);
    // The last text appended names the user.
    void markNamesUser();

    // The number the next text will have; the kept texts are [firstKept(), end()).
    qint64 end() const { return m_next; }
    qint64 firstKept() const { return m_next - qint64(m_lines.size()); }
    // The kept text of that number, if it is kept.
    const Line *line(qint64 number) const;
    // The text itself, as the transcript took it (line breaks as CR LF); empty if not kept.
    QString text(qint64 number) const;
    // Whether the box holds it now.
    bool inBox(const Line &line) const { return line.number >= m_firstInBox; }
    // The kept text whose part in the box holds that block, if there is one.
    const Line *lineAtBlock(qsizetype block) const;

    qint64 droppedLines() const { return m_droppedLines; }
    qint64 droppedBytes() const { return m_droppedBytes; }
    qint64 keptBytes() const { return m_bytes; }
    qint64 bound() const { return m_bound; }
    // What the packs take: the compressed ones and the newest.
    qint64 packedBytes() const;

    // A place found: the text's number, the first character and the length of the match.
    struct Match
    {
        qint64 line = -1;
        qsizetype at = 0;
        qsizetype length = 0;
        friend bool operator==(const Match &, const Match &) = default;
    };
    // The next match of `needle` after `from` (forward) or before it, going round the ends of
    // the kept texts; from the first text (or the last) when `from` is none or no longer kept.
    // `wrapped` is set when the search went round.
    std::optional<Match> find(QStringView needle, const std::optional<Match> &from, bool forward,
                              Qt::CaseSensitivity cs, bool *wrapped = nullptr) const;

    // The session as "Save transcript…" writes it, UTF-8: a title line with when it was saved,
    // a line telling what was dropped, if anything was, then each text, its arrival time before
    // it ("[2027-01-04 13:02:07] ann: hi"); a text's own line breaks start lines under it,
    // indented as far. Line ends are LF; the line breaks around a notice are left out.
    QByteArray saveText(const QDateTime &savedAt) const;

    // How a dropped part is told, for the save and for find: "312 earlier lines (1.2 MB) were
    // not kept"; empty when nothing was dropped.
    QString droppedText() const;

private:
    static qint64 costOf(qsizetype size) { return Overhead + 2 * qint64(size); }
    // Line breaks as the box counts them.
    static qsizetype breaksIn(QStringView text);
    void keepWithinBound();
    void closePack();
    // The text of a kept line, valid until the next call.
    QStringView view(qint64 number) const;

    struct Pack
    {
        qint64 first; // the number of its first text
        QByteArray packed; // the texts one after another, compressed
        bool wide; // as the texts came (UTF-16) rather than in the code page
    };

    qint64 m_bound;
    std::deque<Line> m_lines;
    std::deque<Pack> m_packs; // oldest first; a text dropped may still be in the first
    QString m_open; // the texts from m_openFirst on, one after another
    qint64 m_openFirst = 0;
    qint64 m_next = 0;
    qint64 m_bytes = 0;
    qint64 m_droppedLines = 0;
    qint64 m_droppedBytes = 0;
    qint64 m_firstInBox = 0;
    qsizetype m_keptAt = 0; // where the first kept text starts in its pack
    qsizetype m_boxBlocks = 1; // the box's blocks, the empty one at its end counted

    // The pack last opened, for the texts read from it one after another, and the text last
    // looked at: its pack and where it starts there.
    mutable qint64 m_unpackedFirst = -1;
    mutable QString m_unpacked;
    mutable qint64 m_viewFirst = -1;
    mutable qint64 m_viewNumber = -1;
    mutable qsizetype m_viewAt = 0;
};

} // namespace wisplet
