#pragma once

#include "clientsettings.h"
#include "transcript.h"

#include <QByteArray>
#include <QWidget>

#include <deque>

class QCheckBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace protocol {
class Desktop;
class LogTextBox;
class ReadableColours;
class UdpEndpoint;
} // namespace protocol

namespace wisplet {

class Random;

// The chat window: the transcript, the user list, the line to send and its buttons. It owns the
// client's endpoint; the setup dialog configures and binds it when the user joins.
class frmMain final : public QWidget
{
    Q_OBJECT
public:
    frmMain(const ClientSettings &settings, QWidget *setupDialog, protocol::Desktop &desktop,
            Random &random, QWidget *parent = nullptr);
    ~frmMain() override;

    protocol::UdpEndpoint &endpoint() { return *m_endpoint; }
    const Transcript &transcript() const { return m_transcript; }
    bool bolDisconnected() const { return m_disconnected; }
    const QByteArray &strUserList() const { return m_userList; }

    // The client counts as joined exactly while Send is enabled.
    bool isJoined() const;
    void setJoined();
    // Shows every pending transcript change on screen now.
    void syncTranscript();
    // One arriving datagram and its source, as the endpoint reports it.
    void receive(const QByteArray &datagram, const QString &sourceIp, int sourcePort);

public slots:
    void cmdSend_Click();
    void cmdQuit_Click();
    void cmdConfig_Click();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void load();
    QByteArray nickBytes() const;
    void send(const QByteArray &datagram);
    void onDataArrival();
    void onClose();
    void handleArrival(const QByteArray &text);
    void dropOrder();
    void closeOrder();
    void colourOrder();
    void roster(const QByteArray &text);
    void changedTranscript();

    const ClientSettings &m_settings;
    QWidget *m_setupDialog;
    protocol::Desktop &m_desktop;
    Random &m_random;
    protocol::UdpEndpoint *m_endpoint;
    protocol::ReadableColours *m_colours;
    Transcript m_transcript;
    bool m_disconnected = false;
    QByteArray m_userList;

    // Arrivals are handled one after another, never inside each other: one that comes in while
    // a handler waits (in a message box) is handled when that handler has ended.
    std::deque<QByteArray> m_arrivals;
    bool m_handling = false;
    // The lost-connection notice is shown once until the server is heard from again.
    bool m_lostNoticeArmed = true;

    protocol::LogTextBox *Chat = nullptr;
    QListWidget *lstUsers = nullptr;
    QPlainTextEdit *Message = nullptr;
    QPushButton *cmdQuit = nullptr;
    QCheckBox *chkScroll = nullptr;
    QPushButton *cmdConfig = nullptr;
    QPushButton *cmdSend = nullptr;
};

} // namespace wisplet
