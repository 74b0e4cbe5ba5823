#pragma once

#include "relayengine.h"
#include "serverannouncement.h"
#include "textbuffer.h"

#include <QWidget>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QMenu;
class QPushButton;

namespace widgets {
class Desktop;
class LogTextBox;
class ReadableColours;
} // namespace widgets

namespace relayhall {

class RoomRulesDialog;

// The server's one window: the log, the user list, Listen, Guard Users and the idle limit. It
// lays out the controls, forwards their events to the relay engine as orders and shows what
// the engine reports; it never waits for the relay. The user list's context menu (the menu key,
// Shift+F10 or a right click) drops, mutes and unmutes the user it stands on, and opens the
// room's rules, which Ctrl+R opens too; neither moves a control of the window.
class frmMain final : public QWidget
{
    Q_OBJECT
public:
    // tickInterval: the pace of the server's tick (tmrUpdate's), which the relay's thread keeps
    // (none: ticks only as ordered, RelayEngine::tick()); bus: where the server is announced
    // while it listens (the system bus in the program).
    frmMain(int port, widgets::Desktop &desktop, const Clock &clock,
            std::optional<std::chrono::milliseconds> tickInterval,
            bus::MessageBus &bus = bus::noBus(), QWidget *parent = nullptr);
    ~frmMain() override;

    RelayEngine &engine() { return *m_engine; }
    // The log as far as the engine has handed it over.
    const text::TextBuffer &log();
    // Whether the engine has reported the port bound.
    bool isListening() const { return m_listening; }
    // Shows on screen all the log handed over so far (normally done within a tenth of a second
    // or so).
    void syncLog();

    // The room rules' dialog, open (window-modal) or shown on request; and the user list's
    // context menu, once open. Null before.
    RoomRulesDialog *rulesDialog() const { return m_rulesDialog; }
    QMenu *usersMenu() const { return m_usersMenu; }

public slots:
    void cmdListen_Click();
    void openRoomRules();

protected:
    void closeEvent(QCloseEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void setLog(const QString &text);
    void listened(bool ok, const protocol::EndpointError &error);
    void showUsers(const QList<QByteArray> &names);
    void chkIdle_Change();
    void updateIdleLimit();
    void txtIdle_Change();
    void lstUsers_DblClick(const QString &name);
    // The kick of a double-click where there is no item, and of Enter: the selection as it
    // stands, normally one name, else the empty name.
    void kickSelected();
    // The context menu for the item (none: the list's own entries alone), at a global point.
    void openUsersMenu(QListWidgetItem *item, const QPoint &at);
    void showMutes(const QList<QByteArray> &names);
    // Marks the muted names' items beside their text, for the eye and for a screen reader.
    void markMutes();

    widgets::Desktop &m_desktop;
    RelayEngine *m_engine;
    ServerAnnouncement *m_announcement;
    bool m_listening = false;
    text::TextBuffer m_log; // the window's copy, fed from the relay's thread
    widgets::ReadableColours *m_colours;
    RoomRules m_rules; // as the engine last reported them
    QStringList m_muted; // the muted users' names, as the list shows them
    RoomRulesDialog *m_rulesDialog = nullptr;
    QMenu *m_usersMenu = nullptr;

    widgets::LogTextBox *txtData = nullptr;
    QListWidget *lstUsers = nullptr;
    QCheckBox *chkGuard = nullptr;
    QCheckBox *chkIdle = nullptr;
    QLineEdit *txtIdle = nullptr;
    QLabel *Label1 = nullptr;
    QPushButton *cmdListen = nullptr;
};

} // namespace relayhall
