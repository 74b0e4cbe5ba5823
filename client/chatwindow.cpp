/*
 * Runs the chat window: builds its controls, sends what the user types and carries out what the
 * server's datagrams ask. Typed text leaves through send(), on the Send button or the release of
 * Enter. Datagrams come from the endpoint's signal to receive(), which filters them by source and
 * queues them for handleArrival(), where each is classified and obeyed or shown. A change to the
 * transcript reaches the screen once Chat is told to sync. The enabled state of Send doubles as
 * the joined flag.
 */
#include "chatwindow.h"

#include "appicon.h"
#include "captionfit.h"
#include "classify.h"
#include "codepage.h"
#include "datagrams.h"
#include "desktop.h"
#include "literals.h"
#include "logtextbox.h"
#include "numbertext.h"
#include "random.h"
#include "readablecolours.h"
#include "rosterreader.h"
#include "twips.h"
#include "udpendpoint.h"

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
using protocol::twipsRect;

namespace {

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
    // The raw text keeps Qt's own separators, U+2029 between paragraphs and U+2028 inside one,
    // where toPlainText() would give bare line feeds.
    QString text = box->document()->toRawText();
    text.replace(QChar::ParagraphSeparator, LineBreak);
    text.replace(QChar::LineSeparator, LineBreak);
    return text;
}

// Spreads a draw in [0, 1) over 0 to 255: 0.5 gives 127.5, a tie that goes to the even 128, and
// 0.999 gives 254.745, so 255.
int colourComponent(double draw)
{
    return int(protocol::roundHalfEven(255 * draw));
}

} // namespace

frmMain::frmMain(const ClientSettings &settings, QWidget *setupDialog, protocol::Desktop &desktop,
                 Random &random, QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::MSWindowsFixedSizeDialogHint)
    , m_settings(settings)
    , m_setupDialog(setupDialog)
    , m_desktop(desktop)
    , m_random(random)
    , m_endpoint(new protocol::UdpEndpoint(protocol::DefaultClientPort,
                                           protocol::UdpEndpoint::Unreachable::Report, this))
    , m_colours(new protocol::ReadableColours(this))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Vudevi Nimbalo Client"));
    setWindowIcon(protocol::chatIcon(QColor(0, 120, 80)));
    setFixedSize(protocol::twipsSize(5745, 3375));
    // The captions must exist before the font is fitted to them, and Chat before load() schedules
    // its refresh.
    buildControls();
    protocol::fitFontToCaptions(this);
    connect(m_endpoint, &protocol::UdpEndpoint::DataArrival, this, &frmMain::onDataArrival);
    connect(m_endpoint, &protocol::UdpEndpoint::Close, this, &frmMain::onClose);
    load();
}

frmMain::~frmMain() = default;

void frmMain::buildControls()
{
    // Text in the title colour (the scheme's highlight), where that can be read.
    const QPalette::ColorRole titleColour = QPalette::Highlight;

    // Chat is given the transcript's own buffer, so later code edits m_transcript and then asks
    // Chat to sync; it sets no text on the box.
    Chat = new protocol::LogTextBox(m_transcript.buffer(), this);
    Chat->setObjectName(QStringLiteral("Chat"));
    Chat->setGeometry(twipsRect(0, 0, 4335, 2595));
    Chat->setToolTip(QStringLiteral("Incoming Chat Data"));
    Chat->setAccessibleName(QStringLiteral("Incoming Chat Data"));
    m_colours->add(Chat, titleColour, QPalette::Base);
    m_transcript.setText(QStringLiteral("Wisplet"));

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
    connect(chkScroll, &QCheckBox::toggled, Chat, &protocol::LogTextBox::setFollowEnd);

    cmdConfig = new QPushButton(QStringLiteral("&Config"), this);
    cmdConfig->setObjectName(QStringLiteral("cmdConfig"));
    cmdConfig->setGeometry(twipsRect(3840, 3000, 735, 375));
    cmdConfig->setEnabled(false);
    cmdConfig->setAccessibleName(QStringLiteral("Config"));
    connect(cmdConfig, &QPushButton::clicked, this, &frmMain::cmdConfig_Click);

    cmdSend = new QPushButton(QStringLiteral("&Send"), this);
    cmdSend->setObjectName(QStringLiteral("cmdSend"));
    cmdSend->setGeometry(twipsRect(4920, 3000, 735, 375));
    cmdSend->setEnabled(false);
    cmdSend->setAccessibleName(QStringLiteral("Send"));
    connect(cmdSend, &QPushButton::clicked, this, &frmMain::cmdSend_Click);

    for (QPushButton *button : { cmdQuit, cmdConfig, cmdSend })
        button->setAutoDefault(false);

    // Each call puts its second widget right after its first, so the pairs must run in this order
    // to form one chain.
    setTabOrder(Message, cmdSend);
    setTabOrder(cmdSend, cmdConfig);
    setTabOrder(cmdConfig, cmdQuit);
    setTabOrder(cmdQuit, chkScroll);
    setTabOrder(chkScroll, lstUsers);
    setTabOrder(lstUsers, Chat);
    Message->setFocus();
}

void frmMain::load()
{
    m_transcript.setText(Transcript::welcomeBlock(generalDateTime(QDateTime::currentDateTime()),
                                                  m_settings.nick(),
                                                  protocol::UdpEndpoint::LocalIP()));
    changedTranscript();
}

bool frmMain::isJoined() const
{
    return cmdSend->isEnabled();
}

void frmMain::setJoined()
{
    cmdSend->setEnabled(true);
}

void frmMain::syncTranscript()
{
    Chat->sync();
}

void frmMain::changedTranscript()
{
    Chat->scheduleSync();
}

QByteArray frmMain::nickBytes() const
{
    // Encoded afresh at each call, so a nick changed in the settings counts from the next datagram
    // on.
    return protocol::encode(m_settings.nick());
}

void frmMain::send(const QByteArray &datagram)
{
    m_endpoint->SendData(datagram);
}

void frmMain::cmdSend_Click()
{
    send(protocol::outgoingLine(nickBytes(), protocol::encode(typedText(Message))));
    Message->clear();
}

void frmMain::cmdQuit_Click()
{
    close();
}

void frmMain::cmdConfig_Click()
{
    // Hidden, not closed: close() would run the closing handler, which sends the farewell and
    // closes the setup dialog too.
    hide();
    m_setupDialog->show();
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Message && event->type() == QEvent::KeyRelease) {
        const auto *keyEvent = static_cast<QKeyEvent *>(event);
        const int key = keyEvent->key();
        // The line break that Enter typed is already in the text, where the caret stood. A held
        // key comes up once: the releases of its repeats send nothing, and the real release
        // sends the text with every line break the repeats typed.
        if ((key == Qt::Key_Return || key == Qt::Key_Enter) && !keyEvent->isAutoRepeat()
            && cmdSend->isEnabled())
            cmdSend_Click();
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // After a close order the farewell has already gone out, and m_disconnected stops a second
    // one. Quit and the drop order reach this handler through close().
    if (!m_disconnected)
        send(protocol::farewell(nickBytes()));
    if (m_setupDialog)
        m_setupDialog->close();
    event->accept();
}

void frmMain::onClose()
{
    // However often the endpoint signals Close, one notice is added until receive() accepts a
    // datagram from the server and re-arms the flag.
    if (!m_lostNoticeArmed)
        return;
    m_lostNoticeArmed = false;
    m_transcript.append(LineBreak + QStringLiteral("Connection to host lost!"));
    changedTranscript();
}

void frmMain::onDataArrival()
{
    receive(m_endpoint->GetData(), m_endpoint->RemoteHostIP(), m_endpoint->RemoteSourcePort());
}

// Queues a datagram and, unless a handler is already running further up the stack, works the queue
// until it is empty or the program has ended. A nested call, as from the event loop of the drop
// order's message box, only adds to the queue; the outer loop takes it up later, in order of
// arrival.
void frmMain::receive(const QByteArray &datagram, const QString &sourceIp, int sourcePort)
{
    // Only the server this client joined may speak to it; anything else is dropped unseen.
    if (sourcePort != m_endpoint->RemotePort() || sourceIp != m_endpoint->RemoteAddress())
        return;
    // Set after the source check, so a datagram from elsewhere cannot re-arm the notice.
    m_lostNoticeArmed = true;
    m_arrivals.push_back(datagram);
    if (m_handling)
        return;
    m_handling = true;
    // Asked again before each datagram: once a drop order has ended the program, what is still
    // queued stays unhandled.
    while (!m_arrivals.empty() && !m_desktop.hasEnded()) {
        const QByteArray text = std::move(m_arrivals.front());
        m_arrivals.pop_front();
        handleArrival(text);
    }
    m_handling = false;
}

void frmMain::handleArrival(const QByteArray &text)
{
    // Runs for every arrival, orders included, before new text is added; a true result means the
    // text changed and Chat needs a refresh.
    if (m_transcript.guard(m_settings.nick(), &protocol::UdpEndpoint::LocalIP))
        changedTranscript();

    switch (protocol::classifyAtClient(text, nickBytes())) {
    case protocol::ClientKind::Drop:
        dropOrder();
        break;
    case protocol::ClientKind::Close:
        closeOrder();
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
        // Added as it came, with no line break put in front, unlike the window's own notices,
        // which bring theirs.
        m_transcript.append(protocol::decode(text));
        changedTranscript();
        // A line the user has not seen yet: the taskbar entry asks for attention.
        m_desktop.requestAttention(this);
        break;
    }
}

// The leave notice goes first because the message box holds this method until the user confirms
// it. close() then reaches closeEvent(), which sends the farewell unless a close order did so
// before, and endProgram() comes last so that the closing handler has run by then.
void frmMain::dropOrder()
{
    send(protocol::leaveNotice(nickBytes()));
    m_desktop.messageBox(this, QStringLiteral("Disconnected from server!"),
                         protocol::Desktop::Icon::None, QString());
    if (m_setupDialog)
        m_setupDialog->close();
    close(); // the closing handler sends the farewell
    m_desktop.endProgram();
}

// Leaves the window open with its transcript, but the user can send no more: with Send disabled,
// eventFilter() ignores Enter and isJoined() turns false. The farewell goes out here, so
// m_disconnected must be set to keep closeEvent() from repeating it.
void frmMain::closeOrder()
{
    const QByteArray nick = nickBytes();
    send(protocol::leaveNotice(nick));
    send(protocol::farewell(nick));
    cmdSend->setEnabled(false);
    cmdConfig->setEnabled(false);
    Message->setEnabled(false);
    Message->setPlainText(QStringLiteral("Bye_"));
    m_disconnected = true;
    m_transcript.append(LineBreak + QStringLiteral("You were disconnected from server!"));
    changedTranscript();
}

void frmMain::colourOrder()
{
    m_random.reseed();
    // The first three draws are the text's red, green and blue, the last three the background's;
    // all three controls share the pair.
    int c[6];
    for (int &component : c)
        component = colourComponent(m_random.draw());
    const QColor text(c[0], c[1], c[2]);
    const QColor base(c[3], c[4], c[5]);
    // Random by design, readable or not: a change of the colour scheme leaves them too.
    for (QWidget *control : { static_cast<QWidget *>(Chat), static_cast<QWidget *>(Message),
                              static_cast<QWidget *>(lstUsers) })
        m_colours->release(control);
    setColours(Chat, text, base);
    setColours(Message, text, base);
    setColours(lstUsers, text, base);
}

void frmMain::roster(const QByteArray &text)
{
    // Compared byte for byte with the last roster: a repeat leaves the list and its selection
    // alone, while the same nicks in another order rebuild it.
    if (text == m_userList)
        return;
    m_userList = text;
    lstUsers->clear();
    for (const QByteArray &entry : readRoster(text))
        lstUsers->addItem(protocol::decode(entry));
}

} // namespace wisplet
