#pragma once

#include "clientsession.h"
#include "clientsettings.h"

#include <QWidget>

#include <memory>

class QGroupBox;
class QLabel;
class QPushButton;

namespace widgets {
class Desktop;
}

namespace wisplet {

class Random;
class frmMain;

// The setup dialog: nick, local port and server host, then OK to join or Cancel to end. Its
// fields are the client's settings for the whole run.
class frmConfig final : public QWidget
{
    Q_OBJECT
public:
    // serverPort is where joins are sent: the server's port in the program, a test's own in tests.
    frmConfig(widgets::Desktop &desktop, Random &random, int serverPort, QWidget *parent = nullptr);
    ~frmConfig() override;

    const ClientSettings &settings() const { return m_settings; }
    const ClientSession &session() const { return m_session; }
    // The chat window, created and loaded at its first use.
    frmMain &chatWindow();
    frmMain *existingChatWindow() const { return m_chat.get(); }

public slots:
    void Command1_Click();
    void Command2_Click();

private:
    void buildControls();

    widgets::Desktop &m_desktop;
    Random &m_random;
    ClientSettings m_settings;
    ClientSession m_session;
    std::unique_ptr<frmMain> m_chat;

    QGroupBox *Frame2 = nullptr;
    QLabel *Label1 = nullptr;
    QLabel *Label3 = nullptr;
    QGroupBox *Frame1 = nullptr;
    QLabel *Label2 = nullptr;
    QPushButton *Command1 = nullptr;
    QPushButton *Command2 = nullptr;
};

} // namespace wisplet
