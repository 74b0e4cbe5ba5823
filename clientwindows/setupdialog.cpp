#include "setupdialog.h"

#include "appicon.h"
#include "captionfit.h"
#include "chatwindow.h"
#include "codepage.h"
#include "desktop.h"
#include "endpointjoinport.h"
#include "fieldchoices.h"
#include "joinrules.h"
#include "literals.h"
#include "peerendpoint.h"
#include "random.h"
#include "servicebrowser.h"
#include "twips.h"

#include <QGroupBox>
#include <QHideEvent>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

#include <optional>

namespace wisplet {

using widgets::twipsRect;

namespace {

// The parent owns the field. The geometry is relative to that parent, here a group box and not the
// dialog.
QLineEdit *makeField(QWidget *parent, const char *name, const QString &text, QRect geometry,
                     const QString &accessibleName)
{
    auto *field = new QLineEdit(text, parent);
    field->setObjectName(QLatin1String(name));
    field->setGeometry(geometry);
    field->setAccessibleName(accessibleName);
    return field;
}

QLabel *makeLabel(QWidget *parent, const char *name, const QString &text, QRect geometry)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setGeometry(geometry);
    label->setAccessibleName(text);
    return label;
}

// Uses the area left free by task bars and panels. For an area of 1920 by 1040 at the origin, the
// centre is (959, 519), so a window of 200 by 150 goes to (859, 444). Without a screen the window
// stays where it is.
void centreOnScreen(QWidget *window)
{
    if (const QScreen *screen = window->screen()) {
        const QRect area = screen->availableGeometry();
        window->move(area.center() - QPoint(window->width() / 2, window->height() / 2));
    }
}

} // namespace

frmConfig::frmConfig(widgets::Desktop &desktop, Random &random, int serverPort,
                     bus::MessageBus &bus, net::HostResolver &resolver, bus::MessageBus &sessionBus,
                     Clock &clock, QWidget *parent)
    : QWidget(parent,
              Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint
                  | Qt::MSWindowsFixedSizeDialogHint)
    , m_desktop(desktop)
    , m_random(random)
    , m_session(serverPort)
    , m_resolver(resolver)
    , m_sessionBus(sessionBus)
    , m_clock(clock)
    , m_browser(new discovery::ServiceBrowser(bus, this))
{
    setObjectName(QStringLiteral("frmConfig"));
    setWindowTitle(QStringLiteral("Setup"));
    setWindowIcon(widgets::chatIcon(widgets::ClientColour));
    setFixedSize(widgets::twipsSize(2940, 2310));
    buildControls();
    widgets::fitFontToCaptions(this);
    centreOnScreen(this);
    // The nick as it stands is the session's, for every datagram.
    m_session.setNick(m_settings.nick());
    connect(m_settings.txtUser, &QLineEdit::textChanged, this,
            [this](const QString &nick) { m_session.setNick(nick); });

    m_hostChoices = new widgets::FieldChoices(m_settings.txtHost,
                                              QStringLiteral("Servers found on the network"));
    connect(m_browser, &discovery::ServiceBrowser::serversChanged, this,
            &frmConfig::showServersFound);

    // Load: the default local port, drawn afresh at every start.
    m_random.reseed();
    m_settings.txtLocal->setText(QString::number(defaultLocalPort(m_random.draw())));
}

frmConfig::~frmConfig() = default;

// Fills in the pointers of m_settings. The fields belong to the group boxes, and through them to
// the dialog, so the settings can be read for as long as the dialog exists, shown or not.
void frmConfig::buildControls()
{
    Frame2 = new QGroupBox(QStringLiteral("My Nimbalo Client Optiosn"), this);
    Frame2->setObjectName(QStringLiteral("Frame2"));
    Frame2->setGeometry(twipsRect(0, 0, 2895, 975));
    Frame2->setAccessibleName(Frame2->title());
    Label1 = makeLabel(Frame2, "Label1", QStringLiteral("Nick"), twipsRect(120, 240, 495, 255));
    m_settings.txtUser = makeField(Frame2, "txtUser", QStringLiteral("User-X"),
                                   twipsRect(720, 240, 2055, 285), QStringLiteral("Nick"));
    m_settings.txtUser->setToolTip(QStringLiteral("Your Nick name. Default:  User-X"));
    Label3 = makeLabel(Frame2, "Label3", QStringLiteral("Port"), twipsRect(120, 600, 495, 255));
    m_settings.txtLocal
        = makeField(Frame2, "txtLocal", QString::number(protocol::DefaultClientPort),
                    twipsRect(720, 600, 615, 285), QStringLiteral("Port"));
    // Four characters limit the port to 9999.
    m_settings.txtLocal->setMaxLength(4);

    Frame1 = new QGroupBox(QStringLiteral("Vudevi Nimbalo Server"), this);
    Frame1->setObjectName(QStringLiteral("Frame1"));
    Frame1->setGeometry(twipsRect(0, 1080, 2895, 615));
    Frame1->setAccessibleName(Frame1->title());
    Label2 = makeLabel(Frame1, "Label2", QStringLiteral("Host"), twipsRect(120, 240, 495, 255));
    m_settings.txtHost
        = makeField(Frame1, "txtHost", QString::fromLatin1(protocol::DefaultServerHost),
                    twipsRect(720, 240, 2055, 285), QStringLiteral("Host"));
    m_settings.txtHost->setMaxLength(15);
    m_settings.txtHost->setToolTip(QStringLiteral("Host IP.  Default is LocalPC"));

    Label1->setBuddy(m_settings.txtUser);
    Label3->setBuddy(m_settings.txtLocal);
    Label2->setBuddy(m_settings.txtHost);

    Command1 = new QPushButton(QStringLiteral("&OK"), this);
    Command1->setObjectName(QStringLiteral("Command1"));
    Command1->setGeometry(twipsRect(120, 1800, 1215, 495));
    Command1->setAccessibleName(QStringLiteral("OK"));
    Command1->setAutoDefault(false);
    connect(Command1, &QPushButton::clicked, this, &frmConfig::Command1_Click);

    Command2 = new QPushButton(QStringLiteral("&Cancel"), this);
    Command2->setObjectName(QStringLiteral("Command2"));
    Command2->setGeometry(twipsRect(1680, 1800, 1215, 495));
    Command2->setAccessibleName(QStringLiteral("Cancel"));
    Command2->setAutoDefault(false);
    connect(Command2, &QPushButton::clicked, this, &frmConfig::Command2_Click);

    // The tab order starts at OK, which also gets the focus, so the defaults can be accepted
    // without visiting the fields.
    setTabOrder(Command1, Command2);
    setTabOrder(Command2, m_settings.txtHost);
    setTabOrder(m_settings.txtHost, m_settings.txtUser);
    setTabOrder(m_settings.txtUser, m_settings.txtLocal);
    Command1->setFocus();
}

// Restoring a minimised dialog also leads here, although hideEvent has left the browser running in
// that case.
void frmConfig::showEvent(QShowEvent *event)
{
    m_browser->start();
    QWidget::showEvent(event);
}

void frmConfig::hideEvent(QHideEvent *event)
{
    if (!event->spontaneous()) { // not when it is only minimised
        m_browser->stop();
        if (m_awaitedRound != 0) { // closed while a name was looked up: its answer joins nothing
            m_awaitedRound = 0;
            unsetCursor();
        }
    }
    QWidget::hideEvent(event);
}

void frmConfig::showServersFound()
{
    // Only the servers a join reaches: it goes to one port, whatever the host.
    QList<widgets::FieldChoice> choices;
    // A server on another port is left out, because choosing it would fill in its address while
    // the join still went to serverPort.
    for (const discovery::FoundServer &server : m_browser->servers()) {
        if (server.port == m_session.serverPort())
            choices.append({ server.text(), server.address });
    }
    m_hostChoices->setChoices(choices);
}

frmMain &frmConfig::chatWindow()
{
    if (!m_chat) {
        m_chat = std::make_unique<frmMain>(m_settings, m_session, this, m_desktop, m_random,
                                           m_sessionBus, m_clock);
        centreOnScreen(m_chat.get());
    }
    return *m_chat;
}

void frmConfig::Command1_Click()
{
    frmMain &chat = chatWindow();
    chat.setWindowTitle(QStringLiteral("Vudevi Nimbalo Client - ") + m_settings.nick());
    if (m_session.state() != ClientSession::State::NotJoined) {
        hide();
        chat.show();
        return;
    }
    if (m_awaitedRound != 0)
        return; // the join waits for the answer already
    const QString host = serverHostFor(m_settings.host());
    if (const std::optional<ServerAddress> address = addressWithoutLookup(host)) {
        join(*address);
        return;
    }
    // A name: the dialog stays up, busy, answering and repainting, until the resolver answers;
    // Cancel, a close or a stop ends the program meanwhile.
    m_awaitedRound = ++m_lookupRounds;
    setCursor(Qt::BusyCursor);
    m_resolver.lookUp(host,
                      [this, host, round = m_awaitedRound,
                       alive = QPointer<frmConfig>(this)](std::optional<quint32> found) {
                          if (!alive || round != m_awaitedRound)
                              return;
                          m_awaitedRound = 0;
                          unsetCursor();
                          join(addressOfName(host, found));
                      });
}

void frmConfig::join(const ServerAddress &host)
{
    frmMain &chat = chatWindow();
    hide();

    EndpointJoinPort port(chat.endpoint());
    const std::optional<protocol::EndpointError> failure
        = m_session.join(port, host, m_settings.portText());
    chat.showJoined();
    chat.show();

    if (failure) {
        widgets::reportFatalError(m_desktop, &chat, failure->number, failure->description,
                                  QStringLiteral("Aborting Program"));
        chat.close(); // its closing handler sends the farewell
        m_desktop.endProgram();
    }
}

void frmConfig::Command2_Click()
{
    // Once the session has left NotJoined, Cancel just returns to the chat and ends nothing.
    if (m_session.state() != ClientSession::State::NotJoined) {
        hide();
        m_chat->show();
        return;
    }
    m_session.end();
    // Hides the dialog and so clears m_lookingUp: a name still being looked up can no longer lead
    // to a join.
    close();
    m_desktop.endProgram();
}

} // namespace wisplet
