#pragma once

#include "chatserver.h"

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
// lays out the controls and forwards their events; the work is in the chat server.
class frmMain final : public QWidget
{
    Q_OBJECT
public:
    explicit frmMain(int port, widgets::Desktop &desktop, const Clock &clock,
                     QWidget *parent = nullptr);
    ~frmMain() override;

    const ServerLog &log() const { return m_server->log(); }
    const Clients &clients() const { return m_server->clients(); }
    net::UdpEndpoint &endpoint() { return m_server->endpoint(); }
    // Shows every pending log change on screen now (normally done at the next turn of the
    // event loop).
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
    void txtIdle_Change();
    void lstUsers_DblClick(const QString &name);

    widgets::Desktop &m_desktop;
    ChatServer *m_server;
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
