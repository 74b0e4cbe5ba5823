#pragma once

#include "clientsession.h"
#include "destination.h"
#include "earlierlines.h"
#include "transcript.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <deque>
#include <functional>

namespace protocol {
class DatagramPort;
}

namespace wisplet {

class Clock;
class Random;

// A colour as red, green and blue, each 0 to 255.
struct Rgb
{
    int red = 0, green = 0, blue = 0;
    friend bool operator==(const Rgb &, const Rgb &) = default;
};

// What the arrival handling does to the chat window and the program.
class ChatView
{
public:
    virtual ~ChatView() = default;
    // The transcript's text has changed.
    virtual void transcriptChanged() = 0;
    // A line shown that this user did not send: it asks for their attention, and one that names
    // them is worth telling the desktop of.
    virtual void othersLineShown(const QString &line, bool namesUser) = 0;
    // Lines said before this user joined were shown, from the place `from` to `to` of the
    // transcript (places as Transcript counts them; from == to: none are shown any more). They
    // are no one's attention.
    virtual void earlierLinesShown(qsizetype from, qsizetype to)
    {
        Q_UNUSED(from);
        Q_UNUSED(to);
    }
    // The server's close order came: the transcript says so already.
    virtual void closedByServer() = 0;
    virtual void replaceUsers(const QStringList &names) = 0;
    // The transcript, the message box and the user list, in these colours.
    virtual void recolour(const Rgb &text, const Rgb &background) = 0;
    // Send, Config and the message box disabled, the box reading "Bye_".
    virtual void disconnectControls() = 0;
    // The modal "Disconnected from server!" box; returns once the user has confirmed it.
    virtual void tellDisconnected() = 0;
    virtual void closeSetupDialog() = 0;
    // Closes the chat window, whose closing handler runs.
    virtual void closeChatWindow() = 0;
    virtual void endProgram() = 0;
    virtual bool hasEnded() const = 0;
};

// Everything the client does with a datagram that reaches it: only the joined server is heard;
// the transcript is kept under its limit; drop, close, colour orders and rosters are obeyed and
// anything else is shown. Arrivals are handled one after another, never inside each other: one
// that comes in while a handler waits (in the drop order's box) is handled when that handler
// has ended, unless the program has ended by then.
class ArrivalHandler
{
public:
    // What the transcript says when the server has closed this client.
    static inline const QString ClosedNotice = QStringLiteral("You were disconnected from server!");

    // session: the nick, the server that is heard and answered, and the close order's state;
    // localIp: the machine's address, read only when the transcript is cleared; clock: when
    // each text put into the transcript arrived.
    ArrivalHandler(ChatView &view, protocol::DatagramPort &port, Random &random,
                   ClientSession &session, std::function<QString()> localIp, Clock &clock);

    // Only the joined server is heard, at the address and port the join reached; returns whether
    // the datagram came from it.
    bool receive(const QByteArray &datagram, const protocol::Destination &source);
    // Whether a datagram from there is the joined server's.
    bool isFromServer(const protocol::Destination &source) const;
    // The system reported the server's port unreachable: told once until the server is heard.
    void connectionLost();

    Transcript &transcript() { return m_transcript; }
    const Transcript &transcript() const { return m_transcript; }
    bool bolDisconnected() const { return m_session.bolDisconnected(); }
    const QByteArray &strUserList() const { return m_userList; }
    // Whether the last datagram handled was taken as a line said before the join (or held as
    // one): it is no echo of a line this user sent.
    bool tookLastAsEarlier() const { return m_earlier.tookLast(); }
    // Whether receive() would take this datagram among the earlier lines (see EarlierLines).
    bool mayTakeAsEarlier(const QByteArray &datagram) const { return m_earlier.mayTake(datagram); }

private:
    void handle(const QByteArray &text);
    void dropOrder(const QByteArray &nick);
    void closeOrder(const QByteArray &nick);
    void colourOrder();
    void roster(const QByteArray &text);
    void show(const QString &text);
    void showLine(const QByteArray &text);
    void showEarlier(const QList<QByteArray> &frame);

    ChatView &m_view;
    protocol::DatagramPort &m_port;
    Random &m_random;
    ClientSession &m_session;
    std::function<QString()> m_localIp;
    Clock &m_clock;

    Transcript m_transcript;
    EarlierLines m_earlier;
    bool m_earlierShown = false;
    QByteArray m_userList;
    std::deque<QByteArray> m_arrivals;
    bool m_handling = false;
    bool m_lostNoticeArmed = true;
};

} // namespace wisplet
