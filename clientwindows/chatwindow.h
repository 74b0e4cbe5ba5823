#pragma once

#include "arrivalhandler.h"
#include "chatwatch.h"
#include "clientsettings.h"
#include "desktopnotifier.h"
#include "linerecall.h"
#include "nickcompletion.h"

#include <QByteArray>
#include <QTimer>
#include <QWidget>

#include <memory>

class QCheckBox;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace net {
class PeerEndpoint;
}
namespace widgets {
class Desktop;
class LogTextBox;
class ReadableColours;
} // namespace widgets

namespace wisplet {

class Clock;
class LinkHighlighter;
class Random;
class StatusStrip;
class TranscriptView;

// The chat window: the transcript, the user list, the line to send and its buttons. It owns the
// client's endpoint, which the session binds when the user joins and sends through to the
// server. Arrivals go to the arrival handler, which acts on the window through ChatView. A
// status strip over the transcript's top edge, shown only while it has something to say, tells
// when the server falls silent or a join goes unanswered, with Join again, and which of the
// user's own lines the server has not relayed back, with Resend; the watch decides all of it.
// In the message box Tab completes a nick (and never leaves a box with text in it) and Up and
// Down recall the lines sent; the transcript's web addresses open in the
// browser, and each line tells when it arrived.
class frmMain final : public QWidget, private ChatView
{
    Q_OBJECT
public:
    // sessionBus: where the desktop's notifications are sent; clock: the waits for the server
    // and the arrival times.
    frmMain(const ClientSettings &settings, ClientSession &session, QWidget *setupDialog,
            widgets::Desktop &desktop, Random &random, bus::MessageBus &sessionBus, Clock &clock,
            QWidget *parent = nullptr);
    ~frmMain() override;

    net::PeerEndpoint &endpoint() { return *m_endpoint; }
    const Transcript &transcript() const { return m_arrivals->transcript(); }
    bool bolDisconnected() const { return m_session.bolDisconnected(); }
    const QByteArray &strUserList() const { return m_arrivals->strUserList(); }

    // Send enabled: the session has joined, and its join request went out.
    void showJoined();
    // Shows every pending transcript change on screen now.
    void syncTranscript();

public slots:
    void cmdSend_Click();
    void cmdQuit_Click();
    void cmdConfig_Click();
    void cmdResend_Click();
    void cmdJoinAgain_Click();

protected:
    void closeEvent(QCloseEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void buildControls();
    void load();
    void send(const QByteArray &datagram);
    void onDataArrival();
    void handleArrival();
    // Sends the line of an Enter release that no press has followed yet, if there is one.
    void sendHeldLine();
    void sendEnterLine();
    // A line as the user typed it (line breaks as CR LF): sent, kept for recall, and, as a chat
    // line, watched for its echo.
    void sendLine(const QString &typed);
    // The message box's Tab, Up and Down; true when the key was used.
    bool completeNick();
    bool recallLine(bool up);
    void putInMessage(const QString &text, qsizetype caret);
    // The transcript under the mouse: the arrival time, a link's cursor and its click.
    bool transcriptMouseEvent(QEvent *event);
    // What is due of the waits for the server and the echoes.
    void watchTurn();
    // Does what the watch said: the datagrams, the notification, the strip; then the next
    // wake-up, which every event of the watch may move.
    void act(const ChatWatch::Turn &turn);
    void showStatus();
    void placeStatusStrip();
    // Back from minimised, in front and active: the user asked for the chat.
    void bringUp();

    // ChatView
    void transcriptChanged() override;
    void othersLineShown(const QString &line, bool namesUser) override;
    void earlierLinesShown(qsizetype from, qsizetype to) override;
    void closedByServer() override;
    void replaceUsers(const QStringList &names) override;
    void recolour(const Rgb &text, const Rgb &background) override;
    void disconnectControls() override;
    void tellDisconnected() override;
    void closeSetupDialog() override;
    void closeChatWindow() override;
    void endProgram() override;
    bool hasEnded() const override;

    const ClientSettings &m_settings;
    ClientSession &m_session;
    QWidget *m_setupDialog;
    widgets::Desktop &m_desktop;
    net::PeerEndpoint *m_endpoint;
    widgets::ReadableColours *m_colours;
    std::unique_ptr<ArrivalHandler> m_arrivals;
    notifications::DesktopNotifier m_notifier;
    Clock &m_clock;
    ChatWatch m_watch;
    QTimer m_watchTimer;
    NickCompletion m_completion;
    LineRecall m_recall;
    QStringList m_users; // the last roster's
    LinkHighlighter *m_links = nullptr;
    TranscriptView *m_view = nullptr;
    QPoint m_pressedAt;

    // How long an Enter release waits for the press that would make it a repeat's: the two come
    // together, at the same instant.
    static constexpr int EnterReleaseWait = 40;
    QTimer m_enterRelease;
    QString m_enterLine; // as sent, line breaks as CR LF
    QString m_enterText; // as the box held it

    widgets::LogTextBox *Chat = nullptr;
    QListWidget *lstUsers = nullptr;
    QPlainTextEdit *Message = nullptr;
    QPushButton *cmdQuit = nullptr;
    QCheckBox *chkScroll = nullptr;
    QPushButton *cmdConfig = nullptr;
    QPushButton *cmdSend = nullptr;
    StatusStrip *m_statusStrip = nullptr;
};

} // namespace wisplet
