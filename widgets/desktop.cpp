#include "desktop.h"

#include "literals.h"

#include <QApplication>
#include <QDesktopServices>
#include <QMessageBox>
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

namespace {

// The toolkit asks the window manager for attention only when it takes no request as made. The
// window manager ends a request when the window is activated, and the toolkit does not always
// hear of it: its side is withdrawn too, so that the next request is made.
void withdrawAttention(QWidget *window)
{
    if (QWindow *handle = window->windowHandle())
        QMetaObject::invokeMethod(handle, "_q_clearAlert", Qt::DirectConnection);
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
