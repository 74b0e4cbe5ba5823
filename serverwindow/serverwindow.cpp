#include "serverwindow.h"

#include "appicon.h"
#include "captionfit.h"
#include "codepage.h"
#include "desktop.h"
#include "idlelimit.h"
#include "literals.h"
#include "logtextbox.h"
#include "readablecolours.h"
#include "roomrulesdialog.h"
#include "twips.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QShortcut>
#include <QStyle>

namespace relayhall {

using protocol::LineBreak;
using widgets::twipsRect;

frmMain::frmMain(int port, widgets::Desktop &desktop, const Clock &clock,
                 std::optional<std::chrono::milliseconds> tickInterval, bus::MessageBus &bus,
                 QWidget *parent)
    : QWidget(parent,
              Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::MSWindowsFixedSizeDialogHint)
    , m_desktop(desktop)
    , m_engine(new RelayEngine(port, clock, tickInterval, this))
    , m_announcement(new ServerAnnouncement(*m_engine, bus, {}, this))
    , m_colours(new widgets::ReadableColours(this))
{
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Vudevi Nimbalo Server"));
    setWindowIcon(widgets::chatIcon(widgets::ServerColour));
    setFixedSize(widgets::twipsSize(5685, 2730));
    buildControls();
    widgets::fitFontToCaptions(this);

    connect(chkGuard, &QCheckBox::toggled, m_engine, &RelayEngine::setGuarded);
    connect(chkIdle, &QCheckBox::toggled, this, &frmMain::updateIdleLimit);
    connect(txtIdle, &QLineEdit::textChanged, this, &frmMain::updateIdleLimit);
    connect(m_engine, &RelayEngine::listened, this, &frmMain::listened);
    connect(m_engine, &RelayEngine::usersChanged, this, &frmMain::showUsers);
    connect(m_engine, &RelayEngine::kicked, this, [this](const QByteArray &, bool found) {
        if (!found)
            setLog(QStringLiteral("User was not found in MyClients!"));
    });
    connect(m_engine, &RelayEngine::mutesChanged, this, &frmMain::showMutes);
    connect(m_engine, &RelayEngine::rulesChanged, this,
            [this](const RoomRules &rules) { m_rules = rules; });
    auto *rules = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_R), this);
    connect(rules, &QShortcut::activated, this, &frmMain::openRoomRules);
    connect(m_engine, &RelayEngine::logChanged, txtData, &widgets::LogTextBox::scheduleSync);
    // The log is drawn at most ten times a second, and once a second under heavy traffic: the
    // relay does not wait for it, but on a small machine the two share the processor.
    txtData->setFeed(&m_engine->logFeed());
    txtData->setSyncIntervals(100, 1000);

    setLog(QStringLiteral("Relayhall chat server: every line a user sends is relayed to every "
                          "connected user.")
           + LineBreak + QStringLiteral("Press Listen to accept users on UDP port %1.").arg(port)
           + LineBreak
           + QStringLiteral("Nimbalo Server: Up to %1 users may chat at one time on this server!.")
                 .arg(protocol::UserSlots));
}

frmMain::~frmMain()
{
    m_engine->finish(); // before the controls it reports to go
}

void frmMain::buildControls()
{
    txtData = new widgets::LogTextBox(m_log, this);
    txtData->setObjectName(QStringLiteral("txtData"));
    txtData->setGeometry(twipsRect(0, 0, 4335, 2055));
    txtData->setToolTip(QStringLiteral("Incoming Chat data"));
    txtData->setAccessibleName(QStringLiteral("Incoming Chat data"));
    // On the menu-bar colour, in dark blue where that can be read.
    m_colours->add(txtData, QColor(0, 0, 128), QPalette::Window);

    lstUsers = new QListWidget(this);
    lstUsers->setObjectName(QStringLiteral("lstUsers"));
    lstUsers->setGeometry(twipsRect(4320, 0, 1335, 2010));
    lstUsers->setSortingEnabled(false);
    lstUsers->setToolTip(QStringLiteral("Connected Users"));
    lstUsers->setAccessibleName(QStringLiteral("Connected Users"));
    m_colours->add(lstUsers, QColor(192, 0, 0), QPalette::Window);
    // A double-click on an item kicks that name; one where there is no item kicks with the
    // selection as it stands, normally none.
    connect(lstUsers, &QListWidget::itemDoubleClicked, this,
            [this](QListWidgetItem *item) { lstUsers_DblClick(item->text()); });
    lstUsers->viewport()->installEventFilter(this);
    lstUsers->installEventFilter(this); // Enter on a name kicks it, as a double-click does
    // What the context menu offers, for a screen reader's user, who cannot see that it has one.
    lstUsers->setAccessibleDescription(
        QStringLiteral("Enter drops the user; the menu key offers Drop, Mute or Unmute, and Room "
                       "Rules (Ctrl+R)"));

    chkGuard = new QCheckBox(QStringLiteral("Guard Users"), this);
    chkGuard->setObjectName(QStringLiteral("chkGuard"));
    chkGuard->setGeometry(twipsRect(120, 2160, 1215, 255));
    chkGuard->setToolTip(QStringLiteral("Block user commands"));
    chkGuard->setAccessibleName(QStringLiteral("Guard Users"));
    m_colours->addCheckBox(chkGuard);

    chkIdle = new QCheckBox(QStringLiteral("Idle Limit"), this);
    chkIdle->setObjectName(QStringLiteral("chkIdle"));
    chkIdle->setGeometry(twipsRect(120, 2400, 975, 255));
    chkIdle->setAccessibleName(QStringLiteral("Idle Limit"));
    m_colours->addCheckBox(chkIdle);
    // Whatever changes the check box (a click, the keyboard, a screen reader's toggle, the idle
    // text rule), the minutes box follows it.
    connect(chkIdle, &QCheckBox::toggled, this, &frmMain::chkIdle_Change);

    txtIdle = new QLineEdit(DefaultIdleText, this);
    txtIdle->setObjectName(QStringLiteral("txtIdle"));
    txtIdle->setGeometry(twipsRect(1080, 2400, 375, 285));
    txtIdle->setMaxLength(2);
    txtIdle->setEnabled(false);
    txtIdle->setAccessibleName(QStringLiteral("Idle Limit minutes"));
    txtIdle->installEventFilter(this);
    connect(txtIdle, &QLineEdit::textChanged, this, &frmMain::txtIdle_Change);

    Label1 = new QLabel(QStringLiteral("minutes"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twipsRect(1560, 2400, 615, 255));
    Label1->setAccessibleName(Label1->text());

    cmdListen = new QPushButton(QStringLiteral("&Listen"), this);
    cmdListen->setObjectName(QStringLiteral("cmdListen"));
    cmdListen->setGeometry(twipsRect(4680, 2160, 855, 495));
    cmdListen->setAccessibleName(QStringLiteral("Listen"));
    cmdListen->setAutoDefault(false);
    connect(cmdListen, &QPushButton::clicked, this, &frmMain::cmdListen_Click);

    setTabOrder(txtData, cmdListen);
    setTabOrder(cmdListen, lstUsers);
    setTabOrder(lstUsers, chkGuard);
    setTabOrder(chkGuard, chkIdle);
    setTabOrder(chkIdle, txtIdle);
}

void frmMain::setLog(const QString &text)
{
    m_engine->setLogText(text);
}

const text::TextBuffer &frmMain::log()
{
    if (m_engine->logFeed().takeInto(m_log))
        txtData->scheduleSync();
    return m_log;
}

void frmMain::syncLog()
{
    txtData->sync();
}

void frmMain::cmdListen_Click()
{
    cmdListen->setEnabled(false); // never enabled again: there is one bind per run
    m_engine->listen();
}

void frmMain::listened(bool ok, const protocol::EndpointError &error)
{
    m_listening = ok;
    if (ok)
        return;
    widgets::reportFatalError(m_desktop, this, error.number, error.description,
                              QStringLiteral("Error. Aborting Program!"));
    close();
    m_desktop.endProgram();
}

void frmMain::showUsers(const QList<QByteArray> &names)
{
    // The list shows the used slots in slot order. When that has not changed the widget is left
    // alone, so the operator's selection survives the tick.
    QStringList shown;
    for (const QByteArray &name : names)
        shown.append(protocol::decode(name));
    QStringList current;
    for (int i = 0; i < lstUsers->count(); ++i)
        current.append(lstUsers->item(i)->text());
    if (shown != current) {
        lstUsers->clear();
        lstUsers->addItems(shown);
    }
    markMutes();
}

void frmMain::showMutes(const QList<QByteArray> &names)
{
    m_muted.clear();
    for (const QByteArray &name : names)
        m_muted.append(protocol::decode(name));
    markMutes();
}

void frmMain::markMutes()
{
    const QIcon mutedIcon = style()->standardIcon(QStyle::SP_MediaVolumeMuted);
    for (int i = 0; i < lstUsers->count(); ++i) {
        QListWidgetItem *item = lstUsers->item(i);
        const bool muted = m_muted.contains(item->text());
        if (muted == item->data(Qt::UserRole).toBool())
            continue;
        item->setData(Qt::UserRole, muted);
        // The name stays the item's whole text: the mark is its icon, and what a reader says.
        item->setIcon(muted ? mutedIcon : QIcon());
        item->setData(Qt::AccessibleTextRole,
                      muted ? item->text() + QStringLiteral(", muted") : QVariant());
        item->setToolTip(muted ? QStringLiteral("Muted") : QString());
    }
}

void frmMain::openUsersMenu(QListWidgetItem *item, const QPoint &at)
{
    delete m_usersMenu;
    m_usersMenu = new QMenu(this);
    m_usersMenu->setObjectName(QStringLiteral("mnuUsers"));
    m_usersMenu->setAccessibleName(QStringLiteral("Connected Users"));
    m_usersMenu->setAttribute(Qt::WA_DeleteOnClose, false);
    const QString name = item ? item->text() : QString();
    QAction *drop = m_usersMenu->addAction(QStringLiteral("&Drop"));
    drop->setObjectName(QStringLiteral("actDrop"));
    drop->setEnabled(item != nullptr);
    connect(drop, &QAction::triggered, this, [this, name] { lstUsers_DblClick(name); });
    const bool muted = item && item->data(Qt::UserRole).toBool();
    QAction *mute
        = m_usersMenu->addAction(muted ? QStringLiteral("Un&mute") : QStringLiteral("&Mute"));
    mute->setObjectName(QStringLiteral("actMute"));
    mute->setEnabled(item != nullptr);
    connect(mute, &QAction::triggered, this,
            [this, name, muted] { m_engine->mute(protocol::encode(name), !muted); });
    m_usersMenu->addSeparator();
    QAction *rules = m_usersMenu->addAction(QStringLiteral("Room &Rules...\tCtrl+R"));
    rules->setObjectName(QStringLiteral("actRules"));
    connect(rules, &QAction::triggered, this, &frmMain::openRoomRules, Qt::QueuedConnection);
    m_usersMenu->popup(at);
}

void frmMain::openRoomRules()
{
    if (!m_rulesDialog) {
        m_rulesDialog = new RoomRulesDialog(this);
        connect(m_rulesDialog, &QDialog::accepted, this,
                [this] { m_engine->setRules(m_rulesDialog->rules()); });
    }
    m_rulesDialog->setRules(m_rules);
    m_rulesDialog->open(); // window-modal, and the window's loop goes on
    m_rulesDialog->raise();
    m_rulesDialog->activateWindow();
}

void frmMain::chkIdle_Change()
{
    txtIdle->setEnabled(chkIdle->isChecked());
}

void frmMain::updateIdleLimit()
{
    m_engine->setIdleLimit(chkIdle->isChecked() ? idleLimit(txtIdle->text()) : std::nullopt);
}

void frmMain::txtIdle_Change()
{
    const IdleText rule = applyIdleTextRule(txtIdle->text());
    if (rule.text != txtIdle->text())
        txtIdle->setText(rule.text); // the rule holds for its own result, so this settles at once
    if (rule.limitOff) {
        chkIdle->setChecked(false);
        txtIdle->setEnabled(false);
    }
}

void frmMain::lstUsers_DblClick(const QString &name)
{
    m_engine->kick(protocol::encode(name));
}

void frmMain::kickSelected()
{
    const QList<QListWidgetItem *> selected = lstUsers->selectedItems();
    lstUsers_DblClick(selected.isEmpty() ? QString() : selected.first()->text());
}

bool frmMain::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == lstUsers && event->type() == QEvent::FocusIn
        && static_cast<QFocusEvent *>(event)->reason() != Qt::MouseFocusReason
        && lstUsers->count() > 0 && lstUsers->selectedItems().isEmpty()) {
        // Reached by the keyboard, the list selects the name it stands on (the first, when it
        // stands on none), so that Enter drops a name the operator can see selected, not the
        // empty one. A click selects what it clicks.
        lstUsers->setCurrentItem(lstUsers->currentItem() ? lstUsers->currentItem()
                                                         : lstUsers->item(0));
    }
    if (watched == lstUsers && event->type() == QEvent::KeyPress) {
        const auto *keys = static_cast<QKeyEvent *>(event);
        const int key = keys->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            kickSelected();
            return true;
        }
        if (key == Qt::Key_F10 && keys->modifiers() == Qt::ShiftModifier) {
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, {}, {});
            return eventFilter(lstUsers, &menu);
        }
    }
    if ((watched == lstUsers || watched == lstUsers->viewport())
        && event->type() == QEvent::ContextMenu) {
        // A click's menu is for the item under it; the keyboard's, for the item it stands on.
        const auto *menu = static_cast<QContextMenuEvent *>(event);
        QListWidgetItem *item = nullptr;
        QPoint at;
        if (menu->reason() == QContextMenuEvent::Mouse) {
            const QPoint local
                = lstUsers->viewport()->mapFrom(static_cast<QWidget *>(watched), menu->pos());
            item = lstUsers->itemAt(local);
            if (item)
                lstUsers->setCurrentItem(item);
            at = menu->globalPos();
        } else {
            // As when the keyboard reaches the list: the name it stands on, else the first.
            if (!lstUsers->currentItem() && lstUsers->count() > 0)
                lstUsers->setCurrentItem(lstUsers->item(0));
            item = lstUsers->currentItem();
            const QRect where
                = item ? lstUsers->visualItemRect(item) : QRect(QPoint(0, 0), QSize(0, 0));
            at = lstUsers->viewport()->mapToGlobal(where.center());
        }
        openUsersMenu(item, at);
        return true;
    }
    if (watched == lstUsers->viewport() && event->type() == QEvent::MouseButtonDblClick) {
        const QPoint at = static_cast<QMouseEvent *>(event)->position().toPoint();
        if (!lstUsers->itemAt(at))
            kickSelected();
    }
    if (watched == txtIdle && event->type() == QEvent::FocusIn) {
        // After the focus change, or the click that gave it would undo the selection.
        QMetaObject::invokeMethod(txtIdle, &QLineEdit::selectAll, Qt::QueuedConnection);
    }
    return QWidget::eventFilter(watched, event);
}

void frmMain::closeEvent(QCloseEvent *event)
{
    // Every user is told now, and what arrives from then on (their farewells too) is dropped
    // unseen; the relay's thread ends with the window.
    m_engine->shutdown();
    event->accept();
}

} // namespace relayhall
