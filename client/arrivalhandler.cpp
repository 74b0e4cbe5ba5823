#include "arrivalhandler.h"

#include "classify.h"
#include "codepage.h"
#include "datagramport.h"
#include "datagrams.h"
#include "literals.h"
#include "numbertext.h"
#include "random.h"
#include "rosterreader.h"

namespace wisplet {

using protocol::LineBreak;

namespace {

int colourComponent(double draw)
{
    return int(text::roundHalfEven(255 * draw));
}

} // namespace

ArrivalHandler::ArrivalHandler(ChatView &view, protocol::DatagramPort &port, Random &random,
                               std::function<QString()> nick, std::function<QString()> localIp)
    : m_view(view)
    , m_port(port)
    , m_random(random)
    , m_nick(std::move(nick))
    , m_localIp(std::move(localIp))
{ }

void ArrivalHandler::setServer(const QString &address, int port)
{
    m_serverAddress = address;
    m_serverPort = port;
    m_server = { protocol::parseIPv4(address).value_or(0), quint16(port) };
}

void ArrivalHandler::receive(const QByteArray &datagram, const QString &sourceAddress,
                             int sourcePort)
{
    if (sourcePort != m_serverPort || sourceAddress != m_serverAddress)
        return; // a stranger's datagram is dropped unseen
    m_lostNoticeArmed = true;
    m_arrivals.push_back(datagram);
    if (m_handling)
        return;
    m_handling = true;
    while (!m_arrivals.empty() && !m_view.hasEnded()) {
        const QByteArray text = std::move(m_arrivals.front());
        m_arrivals.pop_front();
        handle(text);
    }
    m_handling = false;
}

void ArrivalHandler::connectionLost()
{
    if (!m_lostNoticeArmed)
        return;
    m_lostNoticeArmed = false;
    m_transcript.append(LineBreak + QStringLiteral("Connection to host lost!"));
    m_view.transcriptChanged();
}

void ArrivalHandler::handle(const QByteArray &text)
{
    const QString nickText = m_nick();
    if (m_transcript.guard(nickText, m_localIp))
        m_view.transcriptChanged();

    const QByteArray nick = protocol::encode(nickText);
    switch (protocol::classifyAtClient(text, nick)) {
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
        m_transcript.append(protocol::decode(text));
        m_view.transcriptChanged();
        m_view.lineShown();
        break;
    }
}

void ArrivalHandler::dropOrder(const QByteArray &nick)
{
    m_port.send(m_server, protocol::leaveNotice(nick));
    m_view.tellDisconnected();
    m_view.closeSetupDialog();
    m_view.closeChatWindow(); // its closing handler sends the farewell
    m_view.endProgram();
}

void ArrivalHandler::closeOrder(const QByteArray &nick)
{
    m_port.send(m_server, protocol::leaveNotice(nick));
    m_port.send(m_server, protocol::farewell(nick));
    m_view.disconnectControls();
    m_disconnected = true;
    m_transcript.append(LineBreak + QStringLiteral("You were disconnected from server!"));
    m_view.transcriptChanged();
}

void ArrivalHandler::colourOrder()
{
    m_random.reseed();
    int c[6];
    for (int &component : c)
        component = colourComponent(m_random.draw());
    m_view.recolour({ c[0], c[1], c[2] }, { c[3], c[4], c[5] });
}

void ArrivalHandler::roster(const QByteArray &text)
{
    if (text == m_userList)
        return;
    m_userList = text;
    QStringList names;
    for (const QByteArray &entry : readRoster(text))
        names.append(protocol::decode(entry));
    m_view.replaceUsers(names);
}

} // namespace wisplet
