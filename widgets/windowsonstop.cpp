#include "windowsonstop.h"

#include "stoprequests.h"

#include <QApplication>

namespace widgets {

void closeWindowsOnStop(QObject *owner)
{
    auto *requests = new process::StopRequests(owner);
    QObject::connect(requests, &process::StopRequests::stopRequested, owner, [] {
        QApplication::closeAllWindows();
        QCoreApplication::quit();
    });
    // The session manager ends a program by quitting its event loop, which runs no window's
    // closing handler: close them first.
    QObject::connect(qApp, &QCoreApplication::aboutToQuit, owner,
                     [] { QApplication::closeAllWindows(); });
}

} // namespace widgets
