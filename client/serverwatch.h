#pragma once

#include <QString>

#include <optional>

namespace wisplet {

// Whether the server still answers. It sends every user the roster every five seconds, so a
// joined client that hears nothing for three rosters and a margin is told so: a link that loses
// one datagram in twenty explains that about once in eleven hours. Six rosters lost (32 s) no
// lossy link explains: the server is gone or has started again knowing nobody, so the client
// joins again by itself, spaced further apart each time, for as long as it is open. A first join
// that gets no answer at all is sent once more after 11 s. After the server's close order
// nothing is watched and nobody joins again. Times are steady milliseconds.
class ServerWatch
{
public:
    static constexpr qint64 SilenceMs = 17000;
    static constexpr qint64 LongSilenceMs = 32000;
    static constexpr qint64 JoinAnswerMs = 11000;
    // The first join is sent at most this often by itself, the first included.
    static constexpr int MostJoinSends = 2;
    // The waits between joins again after a long silence: doubled each time up to the longest.
    static constexpr qint64 FirstRejoinGapMs = 15000;
    static constexpr qint64 LongestRejoinGapMs = 60000;

    static inline const QString TryingAgainText
        = QStringLiteral("No answer from the server; trying again.");
    static inline const QString NotAnsweringText = QStringLiteral("The server is not answering.");
    static inline const QString JoiningAgainText
        = QStringLiteral("The server is not answering; joining again.");

    enum class Status { Answering, TryingAgain, NotAnswering, JoiningAgain };

    // The first join request has gone out: from now on the server is listened for.
    void joinSent(qint64 now);
    // A datagram came from the server: it answers, and a silence ends.
    void heard(qint64 now);
    // The server's close order: nothing more is expected of it.
    void closed();
    // The user asks to join again now: true when that is a join to send (only while silent).
    bool joinAgain(qint64 now);

    struct Turn
    {
        bool sendJoin = false; // send the join request now
        bool silenceBegan = false; // the strip's silence
        bool longSilenceBegan = false; // the one no link explains
    };
    // What is due at `now`; a join to send counts as sent.
    Turn check(qint64 now);
    // When check() has something to do next, if ever without a datagram or a join.
    std::optional<qint64> nextCheck() const;

    Status status() const { return m_status; }
    bool isWatching() const { return m_watching; }
    // Whether the server has answered any join of this run.
    bool hasAnswered() const { return m_answered; }
    // Silent long enough for the strip: a join again is the user's to ask for.
    bool mayJoinAgain() const
    {
        return m_watching && (m_status == Status::NotAnswering || m_status == Status::JoiningAgain);
    }
    // The status strip's text for it; empty while the server answers.
    QString statusText() const;

private:
    void rejoin(qint64 now);

    bool m_watching = false;
    bool m_answered = false;
    int m_joinSends = 0;
    qint64 m_lastJoin = 0;
    qint64 m_silentSince = 0; // the last datagram, or the last first join sent
    bool m_longTold = false;
    std::optional<qint64> m_nextRejoin;
    qint64 m_rejoinGap = FirstRejoinGapMs;
    Status m_status = Status::Answering;
};

} // namespace wisplet
