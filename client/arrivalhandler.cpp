#include "arrivalhandler.h"

#include "classify.h"
#include "clientclock.h"
#include "codepage.h"
#include "datagramport.h"
#include "datagrams.h"
#include "literals.h"
#include "mention.h"
#include "numbertext.h"
#include "random.h"
#include "rosterreader.h"

namespace wisplet {

using protocol::LineBreak;

namespace {

// A draw from 0 to 1 gives 0 to 255; a draw of 0.5 gives 127.5, which rounds to the even 128.
int colourComponent(double draw)
{
    return int(text::roundHalfEven(255 * draw));
}

} // namespace

ArrivalHandler::ArrivalHandler(ChatView &view, protocol::DatagramPort &port, Random &random,
                               ClientSession &session, std::function<QString()> localIp,
                               Clock &clock)
    : m_view(view)
    , m_port(port)
    , m_random(random)
    , m_session(session)
    , m_localIp(std::move(localIp))
    , m_clock(clock)
{ }

bool ArrivalHandler::receive(const QByteArray &datagram, const protocol::Destination &source)
{
    if (!isFromServer(source))
        return false; // a stranger's datagram is dropped unseen
    m_lostNoticeArmed = true;
    m_arrivals.push_back(datagram);
    if (m_handling)
        return true;
    m_handling = true;
    while (!m_arrivals.empty() && !m_view.hasEnded()) {
        const QByteArray text = std::move(m_arrivals.front());
        m_arrivals.pop_front();
        handle(text);
    }
    m_handling = false;
    return true;
}

bool ArrivalHandler::isFromServer(const protocol::Destination &source) const
{
    const protocol::Destination &server = m_session.server();
    return m_session.state() != ClientSession::State::NotJoined && source.port == server.port
        && source.address == server.address;
}

void ArrivalHandler::show(const QString &text)
{
    m_transcript.append(text, m_clock.localNow().time());
    m_view.transcriptChanged();
}

void ArrivalHandler::connectionLost()
{
    if (!m_lostNoticeArmed)
        return;
    m_lostNoticeArmed = false;
    show(LineBreak + QStringLiteral("Connection to host lost!"));
}

void ArrivalHandler::handle(const QByteArray &text)
{
    if (m_transcript.guard(m_session.nick(), m_localIp)) {
        if (std::exchange(m_earlierShown, false))
            m_view.earlierLinesShown(0, 0); // the earlier lines went with the text
        m_view.transcriptChanged();
    }

    const QByteArray &nick = m_session.nickBytes();
    const protocol::ClientKind kind = protocol::classifyAtClient(text, nick);
    if (kind != protocol::ClientKind::Show || text.isEmpty()) {
        for (const QByteArray &held : m_earlier.interrupted())
            showLine(held);
    }
    switch (kind) {
    case protocol::ClientKind::Drop:
        dropOrder(nick);
        break;
    case protocol::ClientKind::Close:
        closeOrder(nick);
        break;
    case protocol::ClientKind::Color:
        colourOrder();
        break;
    case protocol::ClientKind::Roster:
        roster(text);
        break;
    case protocol::ClientKind::Show:
        if (text.isEmpty())
            break; // an empty text appended is no change: no line break, nothing to look at
        {
            EarlierLines::Outcome outcome = m_earlier.shown(text);
            for (const QByteArray &line : outcome.ordinary)
                showLine(line);
            if (!outcome.earlier.isEmpty())
                showEarlier(outcome.earlier);
            if (isOwnWelcome(text, nick))
                m_earlier.welcomed();
            break;
        }
    }
}

void ArrivalHandler::showLine(const QByteArray &text)
{
    const QByteArray &nick = m_session.nickBytes();
    const QString line = protocol::decode(text);
    show(line);
    // The server's welcome names the user, but tells them only what they did.
    if (!isOwnLine(text, nick) && !isOwnWelcome(text, nick))
        m_view.othersLineShown(line, namesUser(line, m_session.nick()));
}

void ArrivalHandler::showEarlier(const QList<QByteArray> &frame)
{
    // Shown as they are, the frame's two lines saying what they are and when they were said;
    // no arrival time of their own, and nobody's attention.
    const qsizetype from = m_transcript.places();
    for (const QByteArray &line : frame)
        m_transcript.append(protocol::decode(line), QTime());
    m_earlierShown = true;
    m_view.earlierLinesShown(from, m_transcript.places());
    m_view.transcriptChanged();
}

// Only the leave notice is sent here; a farewell as well would go out twice, given the one from
// the closing window.
void ArrivalHandler::dropOrder(const QByteArray &nick)
{
    m_port.send(m_session.server(), protocol::leaveNotice(nick));
    m_view.tellDisconnected();
    m_view.closeSetupDialog();
    m_view.closeChatWindow(); // its closing handler sends the farewell
    m_view.endProgram();
}

void ArrivalHandler::closeOrder(const QByteArray &nick)
{
    m_port.send(m_session.server(), protocol::leaveNotice(nick));
    m_port.send(m_session.server(), protocol::farewell(nick));
    m_view.disconnectControls();
    m_session.disconnect();
    show(LineBreak + ClosedNotice);
    m_view.closedByServer();
}

void ArrivalHandler::colourOrder()
{
    m_random.reseed();
    // The first three draws make one colour and the last three the other, so the order of drawing
    // decides the result.
    int c[6];
    for (int &component : c)
        component = colourComponent(m_random.draw());
    m_view.recolour({ c[0], c[1], c[2] }, { c[3], c[4], c[5] });
}

void ArrivalHandler::roster(const QByteArray &text)
{
    // Compared as raw bytes, before any decoding: a roster that repeats the last one leaves the
    // shown list untouched, while the same names in another order count as a change.
    if (text == m_userList)
        return;
    m_userList = text;
    QStringList names;
    for (const QByteArray &entry : readRoster(text))
        names.append(protocol::decode(entry));
    m_view.replaceUsers(names);
}

} // namespace wisplet
