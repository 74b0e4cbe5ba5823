#include "chatwindow.h"

#include "appicon.h"
#include "captionfit.h"
#include "clientclock.h"
#include "codepage.h"
#include "datagrams.h"
#include "desktop.h"
#include "linkhighlighter.h"
#include "literals.h"
#include "logtextbox.h"
#include "mention.h"
#include "peerendpoint.h"
#include "readablecolours.h"
#include "statusstrip.h"
#include "transcriptview.h"
#include "twips.h"
#include "weblinks.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDateTime>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolTip>

#include <climits>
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

// A text as the message box holds it: line breaks as the box's own.
QString boxText(QString text)
{
    return text.replace(LineBreak, QStringLiteral("\n"));
}

// The transcript's place (Transcript::arrivedAt) of the character a caret position of the box
// stands after, or before at a line's start; every line break of the box is one character.
qsizetype transcriptPlace(const QTextCursor &cursor)
{
    const QTextBlock block = cursor.block();
    qsizetype inBlock = cursor.positionInBlock();
    if (inBlock > 0 && inBlock == block.length() - 1)
        --inBlock; // past the line's end: its last character
    return block.position() - block.blockNumber() + inBlock;
}

} // namespace

frmMain::frmMain(const ClientSettings &settings, ClientSession &session, QWidget *setupDialog,
                 widgets::Desktop &desktop, Random &random, bus::MessageBus &sessionBus,
                 Clock &clock, QWidget *parent)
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
                                                  random, m_session, &net::PeerEndpoint::LocalIP,
                                                  clock))
    , m_notifier(sessionBus,
                 { QApplication::applicationName(), QGuiApplication::desktopFileName(),
                   QGuiApplication::desktopFileName() })
    , m_clock(clock)
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Vudevi Nimbalo Client"));
    setWindowIcon(widgets::chatIcon(widgets::ClientColour));
    setFixedSize(widgets::twipsSize(5745, 3375));
    buildControls();
    widgets::fitFontToCaptions(this);
    connect(m_endpoint, &net::PeerEndpoint::DataArrival, this, &frmMain::onDataArrival);
    connect(m_endpoint, &net::PeerEndpoint::Close, this, [this] { m_arrivals->connectionLost(); });
    // Chosen on the desktop: the chat comes to the front.
    connect(&m_notifier, &notifications::DesktopNotifier::activated, this, &frmMain::bringUp);
    m_watchTimer.setSingleShot(true);
    connect(&m_watchTimer, &QTimer::timeout, this, &frmMain::watchTurn);
    connect(&m_clock, &Clock::moved, this, &frmMain::watchTurn);
    load();
}

frmMain::~frmMain()
{
    delete m_view; // before the transcript it listens to
}

void frmMain::buildControls()
{
    // Text in the title colour (the scheme's highlight), where that can be read.
    const QPalette::ColorRole titleColour = QPalette::Highlight;

    Chat = new widgets::LogTextBox(m_arrivals->transcript().buffer(), this);
    Chat->setObjectName(QStringLiteral("Chat"));
    Chat->setGeometry(twipsRect(0, 0, 4335, 2595));
    Chat->setToolTip(QStringLiteral("Incoming Chat Data"));
    Chat->setAccessibleName(QStringLiteral("Incoming Chat Data"));
    m_colours->add(Chat, titleColour, QPalette::Base);
    m_arrivals->transcript().setText(QStringLiteral("Wisplet"));
    m_links = new LinkHighlighter(Chat, Chat->document());
    Chat->installEventFilter(this);
    Chat->viewport()->installEventFilter(this);
    Chat->viewport()->setMouseTracking(true);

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
    m_colours->addCheckBox(chkScroll);
    connect(chkScroll, &QCheckBox::toggled, Chat, &widgets::LogTextBox::setFollowEnd);
    m_view
        = new TranscriptView(Chat, m_arrivals->transcript(), this, chkScroll, m_desktop, m_clock);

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
    m_enterRelease.setSingleShot(true);
    m_enterRelease.setInterval(EnterReleaseWait);
    connect(&m_enterRelease, &QTimer::timeout, this, &frmMain::sendEnterLine);

    // Over the transcript's top edge, above its lines, clear of its scroll bar.
    m_statusStrip = new StatusStrip(this);
    connect(m_statusStrip, &StatusStrip::resendClicked, this, &frmMain::cmdResend_Click);
    connect(m_statusStrip, &StatusStrip::joinAgainClicked, this, &frmMain::cmdJoinAgain_Click);

    for (QPushButton *button : { cmdQuit, cmdConfig, cmdSend })
        button->setAutoDefault(false);

    setTabOrder(Message, cmdSend);
    setTabOrder(cmdSend, cmdConfig);
    setTabOrder(cmdConfig, cmdQuit);
    setTabOrder(cmdQuit, chkScroll);
    setTabOrder(chkScroll, lstUsers);
    setTabOrder(lstUsers, Chat);
    // Last, and only while they are shown.
    setTabOrder(Chat, m_statusStrip->joinAgainButton());
    setTabOrder(m_statusStrip->joinAgainButton(), m_statusStrip->resendButton());
    Message->setFocus();
}

void frmMain::load()
{
    m_arrivals->transcript().setText(Transcript::welcomeBlock(
        generalDateTime(m_clock.localNow()), m_settings.nick(), net::PeerEndpoint::LocalIP()));
    transcriptChanged();
}

void frmMain::showJoined()
{
    cmdSend->setEnabled(m_session.isJoined());
    if (m_session.isJoined() && m_session.server().address != 0)
        act(m_watch.joinSent(m_session.nickBytes(), m_clock.steadyMs()));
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
    sendHeldLine();
    sendLine(typedText(Message));
    Message->clear();
}

void frmMain::sendLine(const QString &typed)
{
    const QByteArray datagram
        = protocol::outgoingLine(m_session.nickBytes(), protocol::encode(typed));
    send(datagram);
    m_recall.sent(typed);
    if (m_session.isJoined())
        act(m_watch.lineSent(datagram, m_clock.steadyMs()));
}

void frmMain::cmdResend_Click()
{
    if (m_session.isJoined())
        act(m_watch.resend(m_clock.steadyMs()));
}

void frmMain::cmdJoinAgain_Click()
{
    if (m_session.isJoined())
        act(m_watch.joinAgain(m_clock.steadyMs()));
}

void frmMain::watchTurn()
{
    act(m_watch.check(m_clock.steadyMs()));
}

void frmMain::act(const ChatWatch::Turn &turn)
{
    if (turn.sendFarewell)
        send(protocol::farewell(m_session.nickBytes()));
    if (turn.sendJoin)
        send(protocol::joinRequest(m_session.nickBytes()));
    for (const QByteArray &line : turn.resend)
        send(line);
    if (turn.notify && !isActiveWindow())
        m_notifier.notify(QApplication::applicationName(), ServerWatch::NotAnsweringText);
    if (turn.stripChanged)
        showStatus();
    const qint64 now = m_clock.steadyMs();
    if (const std::optional<qint64> next = m_watch.nextDeadline(now))
        m_watchTimer.start(int(std::clamp<qint64>(*next - now, 0, INT_MAX)));
    else
        m_watchTimer.stop();
}

void frmMain::showStatus()
{
    const ChatWatch::Strip strip = m_watch.strip(m_clock.steadyMs());
    StatusStrip::Content content;
    content.server = strip.server;
    content.joinAgain = strip.joinAgain;
    content.resendEnabled = strip.resendEnabled;
    if (strip.shown())
        placeStatusStrip();
    if (!strip.unconfirmed.isEmpty()) {
        // The prefix on the label's first line, the line cut to fit its second.
        const QString summary = unconfirmedSummary(strip.unconfirmed, m_session.nickBytes().size());
        const QFontMetrics metrics = m_statusStrip->unconfirmed()->fontMetrics();
        content.unconfirmed = OwnLines::NotConfirmedText
            + metrics.elidedText(summary, Qt::ElideMiddle, m_statusStrip->unconfirmedRoom() - 1);
    }
    QWidget *focused = focusWidget();
    const bool leaving = focused
        && (focused == m_statusStrip->resendButton()
            || focused == m_statusStrip->joinAgainButton());
    m_statusStrip->setContent(content);
    if (leaving && !focused->isVisible())
        Message->setFocus();
    placeStatusStrip();
}

void frmMain::placeStatusStrip()
{
    // Across the top of the transcript's frame, as high as its texts need: the transcript's
    // lines start below it, so none is hidden, the last included.
    const QRect frame = Chat->contentsRect().translated(Chat->pos());
    const int width = frame.width() - Chat->verticalScrollBar()->sizeHint().width();
    const int height = m_statusStrip->isVisible() || !m_statusStrip->content().isEmpty()
        ? std::min(m_statusStrip->heightFor(width), frame.height() / 2)
        : 0;
    m_statusStrip->setGeometry(frame.x(), frame.y(), width, std::max(height, 1));
    Chat->setTopMargin(m_statusStrip->content().isEmpty() ? 0 : height);
    m_statusStrip->raise();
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
    sendLine(m_enterLine);
    // What was typed since the release stays in the box.
    const QString now = Message->toPlainText();
    if (now.startsWith(m_enterText) && now.size() > m_enterText.size()) {
        Message->setPlainText(now.mid(m_enterText.size()));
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

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == Chat->viewport())
        return transcriptMouseEvent(event) || QWidget::eventFilter(watched, event);
    if (watched == Chat) {
        if (event->type() == QEvent::PaletteChange)
            m_links->followColours();
        return QWidget::eventFilter(watched, event);
    }
    if (watched == Message && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const Qt::KeyboardModifiers modifiers
            = key->modifiers() & ~(Qt::KeypadModifier | Qt::GroupSwitchModifier);
        if (modifiers == Qt::NoModifier) {
            // Tab in a line being typed completes a nick or does nothing: a focus moved on to
            // Send would send the half-typed line with the next Space. Only an empty box hands
            // the focus on; Shift+Tab always moves back.
            if ((key->key() == Qt::Key_Tab && (completeNick() || !Message->document()->isEmpty()))
                || (key->key() == Qt::Key_Up && recallLine(true))
                || (key->key() == Qt::Key_Down && recallLine(false)))
                return true;
        }
    }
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
            m_enterRelease.stop();
        } else if (enter && !key->isAutoRepeat() && m_session.isJoined()) {
            sendHeldLine(); // one still waiting goes first
            m_enterLine = typedText(Message);
            m_enterText = Message->toPlainText();
            m_enterRelease.start();
        }
    }
    return QWidget::eventFilter(watched, event);
}

bool frmMain::completeNick()
{
    const QTextCursor caret = Message->textCursor();
    const std::optional<NickCompletion::Edit> edit
        = m_completion.complete(Message->toPlainText(), caret.position(), m_users);
    if (!edit)
        return false;
    putInMessage(edit->text, edit->caret);
    return true;
}

bool frmMain::recallLine(bool up)
{
    // Only from the box's first line up, and from its last line down: elsewhere the keys move
    // the caret, as in any text box.
    const QTextCursor caret = Message->textCursor();
    const QTextBlock block = caret.block();
    const QTextLine line = block.layout()->lineForTextPosition(caret.positionInBlock());
    const int lines = block.layout()->lineCount();
    const bool edge = up
        ? block == Message->document()->firstBlock() && (!line.isValid() || line.lineNumber() == 0)
        : block == Message->document()->lastBlock()
            && (!line.isValid() || line.lineNumber() == lines - 1);
    if (!edge)
        return false;
    const std::optional<QString> recalled = up ? m_recall.up(typedText(Message)) : m_recall.down();
    if (!recalled)
        return false;
    const QString text = boxText(*recalled);
    putInMessage(text, text.size());
    return true;
}

void frmMain::putInMessage(const QString &text, qsizetype caret)
{
    QTextCursor cursor(Message->document());
    cursor.select(QTextCursor::Document);
    cursor.insertText(text);
    cursor.setPosition(int(caret));
    Message->setTextCursor(cursor);
}

bool frmMain::transcriptMouseEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::ToolTip: {
        const auto *help = static_cast<QHelpEvent *>(event);
        const QTextCursor at = Chat->cursorForPosition(help->pos());
        const QRect line = Chat->cursorRect(at);
        if (help->pos().y() < line.top() || help->pos().y() > line.bottom())
            return false; // below the last line: the box's own tip
        const std::optional<QTime> arrived
            = m_arrivals->transcript().arrivedAt(transcriptPlace(at));
        if (!arrived)
            return false;
        QToolTip::showText(help->globalPos(), arrived->toString(QStringLiteral("HH:mm:ss")),
                           Chat->viewport(), line);
        return true;
    }
    case QEvent::MouseMove:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease: {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        const QPoint pos = mouse->position().toPoint();
        const QTextCursor at = Chat->cursorForPosition(pos);
        const QRect line = Chat->cursorRect(at);
        std::optional<QUrl> link;
        if (pos.y() >= line.top() && pos.y() <= line.bottom())
            link = linkAt(at.block().text(), at.positionInBlock());
        if (event->type() == QEvent::MouseMove) {
            Chat->viewport()->setCursor(link ? Qt::PointingHandCursor : Qt::IBeamCursor);
        } else if (mouse->button() == Qt::LeftButton) {
            if (event->type() == QEvent::MouseButtonPress)
                m_pressedAt = pos;
            else if (link
                     && (pos - m_pressedAt).manhattanLength() < QApplication::startDragDistance())
                m_desktop.openLink(*link); // a click, not a selection
        }
        return false;
    }
    default:
        return false;
    }
}

void frmMain::bringUp()
{
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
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
    handleArrival();
    // A lone line is drawn in the turn that brought it, its marks with it.
    Chat->drawTakenIn();
}

void frmMain::handleArrival()
{
    const QByteArray datagram = m_endpoint->GetData();
    if (!m_arrivals->isFromServer(m_endpoint->source()))
        return; // a stranger's datagram is dropped unseen
    // A copy that a second slot of this user brings is not shown; the watch frees that slot.
    // A line said before the join may be one this user sent before, never its echo now.
    const ChatWatch::Heard heard
        = m_watch.heard(datagram, m_clock.steadyMs(), !m_arrivals->mayTakeAsEarlier(datagram));
    if (heard.shown
        && (!m_arrivals->receive(datagram, m_endpoint->source()) || m_desktop.hasEnded()))
        return;
    act(heard.turn);
}

void frmMain::othersLineShown(const QString &line, bool namesUser)
{
    if (namesUser)
        m_view->namesUser();
    if (isActiveWindow())
        return; // the user is looking
    m_desktop.requestAttention(this); // a line the user has not seen yet
    if (namesUser) {
        const LineNotice notice = noticeOf(line);
        m_notifier.notify(notice.from.isEmpty() ? QApplication::applicationName() : notice.from,
                          notice.said);
    }
}

void frmMain::earlierLinesShown(qsizetype from, qsizetype to)
{
    m_links->setEarlier(from, to);
}

void frmMain::closedByServer()
{
    act(m_watch.closed(m_clock.steadyMs()));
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

void frmMain::replaceUsers(const QStringList &names)
{
    lstUsers->clear();
    lstUsers->addItems(names);
    m_users = names;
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
    m_links->followColours();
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
