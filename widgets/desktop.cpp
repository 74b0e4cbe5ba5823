#include "desktop.h"

#include "literals.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QMetaMethod>
#include <QWidget>
#include <QWindow>

namespace widgets {

void SystemDesktop::messageBox(QWidget *parent, const QString &text, Icon icon,
                               const QString &title)
{
    QMessageBox box(parent);
    box.setIcon(icon == Icon::Warning     ? QMessageBox::Warning
                    : icon == Icon::Error ? QMessageBox::Critical
                                          : QMessageBox::NoIcon);
    box.setWindowTitle(title.isEmpty() ? QApplication::applicationName() : title);
    box.setText(QString(text).replace(protocol::LineBreak, QStringLiteral("\n")));
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

QString SystemDesktop::saveFileName(QWidget *parent, const QString &title, const QString &suggested)
{
    return QFileDialog::getSaveFileName(parent, title, suggested);
}

namespace {

Q_LOGGING_CATEGORY(lcAttention, "relayhall.attention")

// The toolkit asks the window manager for attention only when it takes no request as made. The
// window manager ends a request when the window is activated, and the toolkit does not always
// hear of it: its side is withdrawn too, so that the next request is made. The toolkit has no
// public call for that (QWindow::alert with a duration ends the user's side too, once it is
// over), only its own slot, which it calls at the end of such a duration: called by name, and
// looked for first, so that a toolkit without it says so once rather than fail unseen.
void withdrawAttention(QWidget *window)
{
    static constexpr char Slot[] = "_q_clearAlert()";
    QWindow *handle = window->windowHandle();
    if (!handle)
        return;
    static bool warned = false;
    const int slot = handle->metaObject()->indexOfMethod(Slot);
    if (slot < 0) {
        if (!std::exchange(warned, true))
            qCWarning(lcAttention,
                      "The taskbar is asked for attention once an activation: "
                      "this toolkit cannot withdraw a request.");
        return;
    }
    handle->metaObject()->method(slot).invoke(handle, Qt::DirectConnection);
}

} // namespace

void SystemDesktop::requestAttention(QWidget *window)
{
    if (window->isActiveWindow())
        return;
    // Each line asks anew, also when the toolkit believes an earlier request still stands.
    withdrawAttention(window);
    QApplication::alert(window);
}

void SystemDesktop::attentionSeen(QWidget *window)
{
    withdrawAttention(window);
}

void SystemDesktop::openLink(const QUrl &url)
{
    QDesktopServices::openUrl(url);
}

void SystemDesktop::endProgram()
{
    m_ended = true;
    QCoreApplication::exit(0);
}

void reportFatalError(Desktop &desktop, QWidget *parent, int number, const QString &description,
                      const QString &abortNotice)
{
    const QString title = QStringLiteral("Error");
    desktop.messageBox(parent,
                       QStringLiteral("Error# %1").arg(number) + protocol::LineBreak
                           + protocol::LineBreak + description,
                       Desktop::Icon::Warning, title);
    desktop.messageBox(parent, abortNotice, Desktop::Icon::Error, title);
}

Desktop &systemDesktop()
{
    static SystemDesktop desktop;
    return desktop;
}

} // namespace widgets
