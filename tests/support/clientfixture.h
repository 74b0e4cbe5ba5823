#pragma once

#include "chatwindow.h"
#include "lateresolver.h"
#include "manualclientclock.h"
#include "peerendpoint.h"
#include "recordingdesktop.h"
#include "scriptedrandom.h"
#include "setupdialog.h"
#include "udppeer.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

// A Wisplet setup dialog whose joins go to a stand-in server: a plain UDP socket on loopback.
// Its clock moves only when the test moves it.
struct ClientFixture
{
    // Joins go to the stand-in below, or to a real server's port when one is given; the chat
    // window's notifications to the session bus given.
    explicit ClientFixture(quint16 serverPort = 0, bus::MessageBus &sessionBus = bus::noBus())
        : setup(desktop, random, serverPort ? serverPort : server.port(), bus::noBus(), resolver,
                sessionBus, clock)
        , standIn(serverPort == 0)
    { }

    RecordingDesktop desktop;
    ScriptedRandom random;
    ManualClientClock clock;
    UdpPeer server;
    LateResolver resolver; // host names wait for the test's answer
    wisplet::frmConfig setup;
    const bool standIn;

    QLineEdit *field(const char *name) const { return setup.findChild<QLineEdit *>(name); }
    wisplet::frmMain *chat() const { return setup.existingChatWindow(); }
    template<typename T>
    T *control(const char *name) const
    {
        return chat()->findChild<T *>(name);
    }
    QPlainTextEdit *message() const { return control<QPlainTextEdit>("Message"); }
    QPushButton *sendButton() const { return control<QPushButton>("cmdSend"); }
    quint16 localPort() const { return quint16(chat()->endpoint().LocalPort()); }

    // Joins as `nick` from the port text given, by default 0: a free port the system picks at
    // the bind, which no other suite can take meanwhile. With the stand-in, true once the join
    // has reached it.
    bool join(const QString &nick = QStringLiteral("ann"),
              const QString &portText = QStringLiteral("0"));
    // Types a line into Message and presses the Send button.
    void say(const QString &line);
    // The stand-in server sends a datagram to the client.
    void serverSends(const QByteArray &data) { server.send(data, localPort()); }
    // Everything the client has sent the stand-in so far: a sentinel sent behind it from the
    // client's own socket shows that nothing more is on its way.
    QList<QByteArray> sentSoFar();
    // Waits until the transcript has grown past its current text.
    bool waitForTranscriptChange(int timeoutMs = 5000);
    QStringList users() const;
};
