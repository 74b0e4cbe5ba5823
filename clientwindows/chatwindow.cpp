/*
 * Runs the chat window between the user, the session and the server's datagrams. Typed text is
 * encoded, formed into an outgoing line and sent through the session on the window's endpoint.
 * Arrivals go from the endpoint to the arrival handler, which changes the transcript and calls
 * back through the ChatView methods. A line sent with Enter waits briefly on a timer, so sending,
 * closing and disconnecting first call sendHeldLine to keep the lines in order.
 */
#include "chatwindow.h"

#include "appicon.h"
#include "captionfit.h"
#include "codepage.h"
#include "datagrams.h"
#include "desktop.h"
#include "literals.h"
#include "logtextbox.h"
#include "mention.h"
#include "readablecolours.h"
#include "twips.h"
#include "peerendpoint.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QKeyEvent>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include <cmath>

namespace wisplet {

using protocol::LineBreak;
using widgets::twipsRect;

namespace {

// Works on a copy of the widget's palette, so the roles other than Text and Base stay as they
// were.
void setColours(QWidget *widget, const QColor &text, const QColor &base)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::Base, base);
    widget->setPalette(palette);
}

// What the user typed, with every line break as CR LF.
QString typedText(const QPlainTextEdit *box)
{
    // The raw text marks a new paragraph with U+2029 and a break inside one with U+2028, hence the
    // two replacements. toPlainText would give bare line feeds and turn no-break spaces into
    // blanks.
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, LineBreak);
    text.replace(QChar::LineSeparator, LineBreak);
    return text;
}

} // namespace

// The members are initialised in the order of their declaration: m_endpoint comes before
// m_arrivals, which takes a reference to it. LocalIP is passed as a function, not as a result, so
// that the address is read when it is needed.
frmMain::frmMain(const ClientSettings &settings, ClientSession &session, QWidget *setupDialog,
                 widgets::Desktop &desktop, Random &random, bus::MessageBus &sessionBus,
                 QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::MSWindowsFixedSizeDialogHint)
    , m_settings(settings)
    , m_session(session)
    , m_setupDialog(setupDialog)
    , m_desktop(desktop)
    , m_endpoint(new net::PeerEndpoint(protocol::DefaultClientPort, this))
    , m_colours(new widgets::ReadableColours(this))
    , m_arrivals(std::make_unique<ArrivalHandler>(static_cast<ChatView &>(*this), *m_endpoint,
                                                  random, m_session, &net::PeerEndpoint::LocalIP))
    , m_notifier(sessionBus,
                 { QApplication::applicationName(), QGuiApplication::desktopFileName(),
                   QGuiApplication::desktopFileName() })
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Vudevi Nimbalo Client"));
    setWindowIcon(widgets::chatIcon(widgets::ClientColour));
    setFixedSize(widgets::twipsSize(5745, 3375));
    // Needs m_arrivals, whose transcript buffer the Chat box is given, and must come before load,
    // which asks that box to sync.
    buildControls();
    widgets::fitFontToCaptions(this);
    connect(m_endpoint, &net::PeerEndpoint::DataArrival, this, &frmMain::onDataArrival);
    connect(m_endpoint, &net::PeerEndpoint::Close, this, [this] { m_arrivals->connectionLost(); });
    // Chosen on the desktop: the chat comes to the front.
    connect(&m_notifier, &notifications::DesktopNotifier::activated, this, [this] {
        show();
        raise();
        activateWindow();
    });
    load();
}

frmMain::~frmMain() = default;

void frmMain::buildControls()
{
    // Text in the title colour (the scheme's highlight), where that can be read.
    const QPalette::ColorRole titleColour = QPalette::Highlight;

    // The box works on the transcript's own buffer. A change to the transcript therefore needs no
    // second copy of the text here, just a call to transcriptChanged or syncTranscript.
    Chat = new widgets::LogTextBox(m_arrivals->transcript().buffer(), this);
    Chat->setObjectName(QStringLiteral("Chat"));
    Chat->setGeometry(twipsRect(0, 0, 4335, 2595));
    Chat->setToolTip(QStringLiteral("Incoming Chat Data"));
    Chat->setAccessibleName(QStringLiteral("Incoming Chat Data"));
    m_colours->add(Chat, titleColour, QPalette::Base);
    // Stands until load puts the welcome block in its place.
    m_arrivals->transcript().setText(QStringLiteral("Wisplet"));

    lstUsers = new QListWidget(this);
    lstUsers->setObjectName(QStringLiteral("lstUsers"));
    lstUsers->setGeometry(twipsRect(4320, 0, 1410, 2595));
    lstUsers->setSortingEnabled(false);
    lstUsers->setAccessibleName(QStringLiteral("Users"));
    m_colours->add(lstUsers, titleColour, QPalette::Base);

    Message = new QPlainTextEdit(this);
    Message->setObjectName(QStringLiteral("Message"));
    Message->setGeometry(twipsRect(0, 2640, 5715, 285));
    Message->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Message->setTabChangesFocus(true);
    Message->setAccessibleName(QStringLiteral("Message"));
    Message->document()->setDocumentMargin(1);
    m_colours->add(Message, titleColour, QPalette::Base);
    // Lets eventFilter see the Enter keys before the box handles them.
    Message->installEventFilter(this);

    cmdQuit = new QPushButton(QStringLiteral("&Quit"), this);
    cmdQuit->setObjectName(QStringLiteral("cmdQuit"));
    cmdQuit->setGeometry(twipsRect(0, 3000, 735, 375));
    cmdQuit->setAccessibleName(QStringLiteral("Quit"));
    connect(cmdQuit, &QPushButton::clicked, this, &frmMain::cmdQuit_Click);

    chkScroll = new QCheckBox(QStringLiteral("Auto Scroll"), this);
    chkScroll->setObjectName(QStringLiteral("chkScroll"));
    chkScroll->setGeometry(twipsRect(840, 3000, 1215, 255));
    chkScroll->setChecked(true);
    chkScroll->setAccessibleName(QStringLiteral("Auto Scroll"));
    m_colours->addCheckBox(chkScroll);
    // Unticking the box stops Chat from following the end of the text; the tick set above is made
    // before this connection and so does not reach setFollowEnd.
    connect(chkScroll, &QCheckBox::toggled, Chat, &widgets::LogTextBox::setFollowEnd);

    cmdConfig = new QPushButton(QStringLiteral("&Config"), this);
    cmdConfig->setObjectName(QStringLiteral("cmdConfig"));
    cmdConfig->setGeometry(twipsRect(3840, 3000, 735, 375));
    cmdConfig->setEnabled(false);
    cmdConfig->setAccessibleName(QStringLiteral("Config"));
    connect(cmdConfig, &QPushButton::clicked, this, &frmMain::cmdConfig_Click);

    cmdSend = new QPushButton(QStringLiteral("&Send"), this);
    cmdSend->setObjectName(QStringLiteral("cmdSend"));
    cmdSend->setGeometry(twipsRect(4920, 3000, 735, 375));
    // Stays off until showJoined finds the session joined.
    cmdSend->setEnabled(false);
    cmdSend->setAccessibleName(QStringLiteral("Send"));
    connect(cmdSend, &QPushButton::clicked, this, &frmMain::cmdSend_Click);
    // Single shot, so one Enter release sends one line. While the timer is active, m_enterLine and
    // m_enterText hold a line that is still to be sent.
    m_enterRelease.setSingleShot(true);
    m_enterRelease.setInterval(EnterReleaseWait);
    connect(&m_enterRelease, &QTimer::timeout, this, &frmMain::sendEnterLine);

    for (QPushButton *button : { cmdQuit, cmdConfig, cmdSend })
        button->setAutoDefault(false);

    // Each call puts its second widget right after its first, so the calls must follow the chain
    // from Message to Chat.
    setTabOrder(Message, cmdSend);
    setTabOrder(cmdSend, cmdConfig);
    setTabOrder(cmdConfig, cmdQuit);
    setTabOrder(cmdQuit, chkScroll);
    setTabOrder(chkScroll, lstUsers);
    setTabOrder(lstUsers, Chat);
    Message->setFocus();
}

// The nick and the address in the welcome block are those of this moment; a nick changed later in
// the setup dialog does not alter it.
void frmMain::load()
{
    m_arrivals->transcript().setText(
        Transcript::welcomeBlock(generalDateTime(QDateTime::currentDateTime()), m_settings.nick(),
                                 net::PeerEndpoint::LocalIP()));
    transcriptChanged();
}

void frmMain::showJoined()
{
    // Reads the session's state instead of assuming success, so a failed join leaves Send off.
    cmdSend->setEnabled(m_session.isJoined());
}

void frmMain::syncTranscript()
{
    Chat->sync();
}

void frmMain::transcriptChanged()
{
    // Leaves the moment of the update to the box; syncTranscript is the way to have it at once.
    Chat->scheduleSync();
}

void frmMain::send(const QByteArray &datagram)
{
    m_session.send(*m_endpoint, datagram);
}

void frmMain::cmdSend_Click()
{
    // A line still held from Enter must go out before this one. Sending it also takes its text out
    // of the box: with "hi" and a line break held and "yo" typed since, the held line goes first
    // and typedText then yields just "yo".
    sendHeldLine();
    send(protocol::outgoingLine(m_session.nickBytes(), protocol::encode(typedText(Message))));
    Message->clear();
}

// Sends the waiting line now instead of at the timeout. The timer is stopped first, or it would
// fire later and send the same line a second time.
void frmMain::sendHeldLine()
{
    if (!m_enterRelease.isActive())
        return;
    m_enterRelease.stop();
    sendEnterLine();
}

void frmMain::sendEnterLine()
{
    // Uses the text stored at the release, not what the box holds now.
    send(protocol::outgoingLine(m_session.nickBytes(), protocol::encode(m_enterLine)));
    // What was typed since the release stays in the box.
    const QString now = Message->toPlainText();
    // The comparison needs m_enterText, as m_enterLine has CR LF where toPlainText has a line
    // feed. If "hi\n" was held and the box now reads "hi\nyo", the first 3 characters are cut and
    // "yo" remains. A text that is unchanged, or no longer starts with the held one, is cleared.
    if (now.startsWith(m_enterText) && now.size() > m_enterText.size()) {
        Message->setPlainText(now.mid(m_enterText.size()));
        // setPlainText leaves the caret at the start, where further typing would land in front of
        // the kept text.
        Message->moveCursor(QTextCursor::End);
    } else {
        Message->clear();
    }
}

void frmMain::cmdQuit_Click()
{
    close();
}

void frmMain::cmdConfig_Click()
{
    hide();
    m_setupDialog->show();
}

// Watches the Enter keys without consuming them: the result is that of the base class, so the box
// still gets its key and types the line break.
bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    const bool keyEvent = event->type() == QEvent::KeyRelease || event->type() == QEvent::KeyPress;
    if (watched == Message && keyEvent) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // The line break that Enter typed is already in the text, where the caret stood. A held
        // key comes up once: the releases of its repeats send nothing, and the real release
        // sends the text with every line break the repeats typed. The window system does not
        // always mark a repeat's release as one; a press right behind it shows that the key
        // is still down, so a release sends only once no press has followed it.
        if (enter && event->type() == QEvent::KeyPress) {
            // Cancels the send that a repeat's release has started. With Enter held down, a press
            // follows such a release well within the 40 ms; after the real release none comes, and
            // the timer runs out.
            m_enterRelease.stop();
        } else if (enter && !key->isAutoRepeat() && m_session.isJoined()) {
            sendHeldLine(); // one still waiting goes first
            // Both forms are taken at the release, so that text typed during the wait is not sent
            // with this line: one to send, one to find it again in the box.
            m_enterLine = typedText(Message);
            m_enterText = Message->toPlainText();
            m_enterRelease.start();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// The held line goes out before the session is closed, and so ahead of the farewell. If
// m_session.close() returns nothing, no farewell is sent. Closing the chat closes the setup dialog
// too.
void frmMain::closeEvent(QCloseEvent *event)
{
    sendHeldLine();
    if (const std::optional<QByteArray> farewell = m_session.close())
        send(*farewell);
    if (m_setupDialog)
        m_setupDialog->close();
    event->accept();
}

void frmMain::onDataArrival()
{
    m_arrivals->receive(m_endpoint->GetData(), m_endpoint->source());
}

// A line shown while the window is inactive asks for attention; a desktop notification is added
// when it names the user. A notice without a sender is titled with the application's name.
void frmMain::othersLineShown(const QString &line, bool namesUser)
{
    if (isActiveWindow())
        return; // the user is looking
    m_desktop.requestAttention(this); // a line the user has not seen yet
    if (namesUser) {
        const LineNotice notice = noticeOf(line);
        m_notifier.notify(notice.from.isEmpty() ? QApplication::applicationName() : notice.from,
                          notice.said);
    }
}

void frmMain::closedByServer()
{
    if (!isActiveWindow())
        m_notifier.notify(QApplication::applicationName(), ArrivalHandler::ClosedNotice);
}

void frmMain::changeEvent(QEvent *event)
{
    // The event comes both when the window gains and when it loses the activation, so
    // isActiveWindow picks out the gain. This ends the request made in othersLineShown.
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        m_desktop.attentionSeen(this);
    QWidget::changeEvent(event);
}

// Replaces the whole list. The names stay in the order given, since sorting is off.
void frmMain::replaceUsers(const QStringList &names)
{
    lstUsers->clear();
    lstUsers->addItems(names);
}

void frmMain::recolour(const Rgb &text, const Rgb &background)
{
    const QColor textColour(text.red, text.green, text.blue);
    const QColor backgroundColour(background.red, background.green, background.blue);
    for (QWidget *control : { static_cast<QWidget *>(Chat), static_cast<QWidget *>(Message),
                              static_cast<QWidget *>(lstUsers) }) {
        // Random by design, readable or not: a change of the colour scheme leaves them too.
        m_colours->release(control);
        setColours(control, textColour, backgroundColour);
    }
}

// The held line must go before the box is changed: a timer still running would later find "Bye_"
// instead of its text and clear it.
void frmMain::disconnectControls()
{
    sendHeldLine(); // typed while still joined; the box is about to read "Bye_"
    cmdSend->setEnabled(false);
    cmdConfig->setEnabled(false);
    // A disabled box gets no more keys, so no new Enter release can start the timer.
    Message->setEnabled(false);
    Message->setPlainText(QStringLiteral("Bye_"));
}

void frmMain::tellDisconnected()
{
    m_desktop.messageBox(this, QStringLiteral("Disconnected from server!"),
                         widgets::Desktop::Icon::None, QString());
}

void frmMain::closeSetupDialog()
{
    if (m_setupDialog)
        m_setupDialog->close();
}

void frmMain::closeChatWindow()
{
    // Goes through closeEvent, and so sends what is held and any farewell, as Quit does.
    close();
}

void frmMain::endProgram()
{
    m_desktop.endProgram();
}

bool frmMain::hasEnded() const
{
    return m_desktop.hasEnded();
}

} // namespace wisplet
