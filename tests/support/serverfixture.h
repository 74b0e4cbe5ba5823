#pragma once

#include "engineprobe.h"
#include "manualclock.h"
#include "recordingdesktop.h"
#include "serverwindow.h"
#include "udppeer.h"

#include <QPushButton>
#include <QtTest>

// The window's log once the engine has done everything asked of it so far, and what the window
// asked of it in answer to that (the kick's "not found" text).
inline const text::TextBuffer &logOf(relayhall::frmMain &window)
{
    snapshotOf(window.engine());
    snapshotOf(window.engine());
    return window.log();
}

// A Relayhall window on a free port of its own, listening, with a recording desktop, a clock
// the test sets and ticks it orders.
struct ServerFixture
{
    RecordingDesktop desktop;
    ManualClock clock;
    const quint16 port = UdpPeer::freePort();
    relayhall::frmMain window { port, desktop, clock, TicksByHand };

    ServerFixture()
    {
        window.show();
        if (!QTest::qWaitForWindowExposed(&window))
            qWarning("server window not exposed");
        QTest::mouseClick(window.findChild<QPushButton *>("cmdListen"), Qt::LeftButton);
        QTRY_VERIFY(window.isListening());
    }
    // The server's tick (roster, idle limit), ordered as the window's own would come.
    void tick() { window.engine().tick(); }
    // The slot table once the engine has done everything asked of it so far.
    relayhall::Clients clients() { return snapshotOf(window.engine()).clients; }
    // The log as the engine has it once it has done everything asked of it so far.
    const text::TextBuffer &log() { return logOf(window); }
};
