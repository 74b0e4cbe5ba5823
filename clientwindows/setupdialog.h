#pragma once

#include "clientclock.h"
#include "clientsession.h"
#include "clientsettings.h"
#include "hostresolver.h"
#include "messagebus.h"

#include <QWidget>

#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;

namespace discovery {
class ServiceBrowser;
}
namespace widgets {
class Desktop;
class FieldChoices;
} // namespace widgets

namespace wisplet {

class Random;
class frmMain;

// The setup dialog: nick, local port and server host, then OK to join or Cancel to end. Its
// fields are the client's settings for the whole run. While it is shown, the Host box offers
// the servers found on the network.
class frmConfig final : public QWidget
{
    Q_OBJECT
public:
    // serverPort is where joins are sent: the server's port in the program, a test's own in tests;
    // bus: where servers are browsed for (the system bus in the program); resolver: where a
    // host name is looked up; sessionBus: where the chat window's notifications go (the
    // session's bus in the program); clock: the chat window's.
    frmConfig(widgets::Desktop &desktop, Random &random, int serverPort,
              bus::MessageBus &bus = bus::noBus(),
              net::HostResolver &resolver = net::systemResolver(),
              bus::MessageBus &sessionBus = bus::noBus(), Clock &clock = systemClock(),
              QWidget *parent = nullptr);
    ~frmConfig() override;

    const ClientSettings &settings() const { return m_settings; }
    const ClientSession &session() const { return m_session; }
    // The chat window, created and loaded at its first use.
    frmMain &chatWindow();
    frmMain *existingChatWindow() const { return m_chat.get(); }
    widgets::FieldChoices &hostChoices() { return *m_hostChoices; }

public slots:
    void Command1_Click();
    void Command2_Click();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildControls();
    void showServersFound();
    // The join's steps from the host's address on, once it is known.
    void join(const ServerAddress &host);

    widgets::Desktop &m_desktop;
    Random &m_random;
    ClientSettings m_settings;
    ClientSession m_session;
    net::HostResolver &m_resolver;
    bus::MessageBus &m_sessionBus;
    Clock &m_clock;
    // Each lookup opens a round; the dialog waits, busy, for the answer of m_awaitedRound (0:
    // none). An answer of another round, one given up (the dialog closed or hidden), is stale.
    quint64 m_lookupRounds = 0;
    quint64 m_awaitedRound = 0;
    std::unique_ptr<frmMain> m_chat;
    discovery::ServiceBrowser *m_browser = nullptr;
    widgets::FieldChoices *m_hostChoices = nullptr;

    QGroupBox *Frame2 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label3 = nullptr;
    QGroupBox *Frame1 = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
};

} // namespace wisplet
