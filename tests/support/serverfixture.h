#pragma once

#include "manualclock.h"
#include "recordingdesktop.h"
#include "serverwindow.h"
#include "udppeer.h"

#include <QPushButton>
#include <QtTest>

// A Relayhall window on a free port of its own, listening, with a recording desktop and a
// clock the test sets.
struct ServerFixture
{
    RecordingDesktop desktop;
    ManualClock clock;
    const quint16 port = UdpPeer::freePort();
    relayhall::frmMain window { port, desktop, clock };

    ServerFixture()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("server window not exposed");
        QTest::mouseClick(window.findChild<QPushButton *>("cmdListen"), Qt::LeftButton);
    }
};
