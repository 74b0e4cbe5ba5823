#pragma once

#include <QString>

#include <optional>

namespace wisplet {

// Whether the server still answers. It sends every user the roster every five seconds, so a
// joined client that hears nothing for two rosters and a margin is talking to a dead server. A
// join that gets no answer at all (lost on a weak link) is sent again, but only while nothing
// has come back: a second join from an address the server already holds would take a second
// slot. After the server's close order nothing is watched. Times are steady milliseconds.
class ServerWatch
{
public:
    static constexpr qint64 SilenceMs = 12000;
    static constexpr qint64 JoinAnswerMs = 11000;
    // The join request is sent at most this often in all, the first included.
    static constexpr int MostJoinSends = 2;

    static inline const QString TryingAgainText
        = QStringLiteral("No answer from the server; trying again.");
    static inline const QString NotAnsweringText = QStringLiteral("The server is not answering.");

    enum class Status { Answering, TryingAgain, NotAnswering };

    // The join request has gone out: from now on the server is listened for.
    void joinSent(qint64 now);
    // A datagram came from the server: it answers, and a silence ends.
    void heard(qint64 now);
    // The server's close order: nothing more is expected of it.
    void closed();

    struct Turn
    {
        bool resendJoin = false; // send the join request again now
        bool silenceBegan = false;
    };
    // What is due at `now`; a join to resend counts as sent.
    Turn check(qint64 now);
    // When check() has something to do next, if ever without a datagram or a join.
    std::optional<qint64> nextCheck() const;

    Status status() const { return m_status; }
    // The status strip's text for it; empty while the server answers.
    QString statusText() const;

private:
    bool m_watching = false;
    bool m_answered = false;
    int m_joinSends = 0;
    qint64 m_lastJoin = 0;
    qint64 m_silentSince = 0; // the last datagram, or the last join sent
    Status m_status = Status::Answering;
};

} // namespace wisplet
