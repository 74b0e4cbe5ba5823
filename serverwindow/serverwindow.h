#pragma once

#include "chatserverthread.h"
#include "textbuffer.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace widgets {
class Desktop;
class LogTextBox;
class ReadableColours;
} // namespace widgets

namespace relayhall {

// The server's one window: the log, the user list, Listen, Guard Users and the idle limit. It
// lays out the controls and forwards their events; the work is in the chat server, which runs
// on a thread of its own.
class frmMain final : public QWidget
{
    Q_OBJECT
public:
    explicit frmMain(int port, widgets::Desktop &desktop, const Clock &clock,
                     QWidget *parent = nullptr);
    ~frmMain() override;

    // The log as the server has it now.
    const text::TextBuffer &log();
    Clients clients() const { return m_server->clients(); }
    bool isListening() const { return m_server->isListening(); }
    net::UdpEndpoint::SendCounts sendCounts() const { return m_server->sendCounts(); }
    // Shows the whole log on screen now (normally done within a tenth of a second or so).
    void syncLog();

public slots:
    void cmdListen_Click();
    void tmrUpdate_Timer();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void setLog(const QString &text);
    void showUsers(const QList<QByteArray> &names);
    void chkIdle_Change();
    void updateIdleLimit();
    void txtIdle_Change();
    void lstUsers_DblClick(const QString &name);

    widgets::Desktop &m_desktop;
    ChatServerThread *m_server;
    text::TextBuffer m_log; // the window's copy, fed from the server's thread
    widgets::ReadableColours *m_colours;

    widgets::LogTextBox *txtData = nullptr;
    QListWidget *lstUsers = nullptr;
    QCheckBox *chkGuard = nullptr;
    QCheckBox *chkIdle = nullptr;
    QLineEdit *txtIdle = nullptr;
    QLabel *Label1 = nullptr;
    QPushButton *cmdListen = nullptr;
};

} // namespace relayhall
