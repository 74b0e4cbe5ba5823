#pragma once

#include "setupdialog.h"
#include "chatwindow.h"
#include "recordingdesktop.h"
#include "scriptedrandom.h"
#include "udpendpoint.h"
#include "udppeer.h"

#include <QCheckBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

// A Wisplet setup dialog whose joins go to a stand-in server: a plain UDP socket on loopback.
struct ClientFixture
{
    RecordingDesktop desktop;
    ScriptedRandom random;
    UdpPeer server;
    wisplet::frmConfig setup { desktop, random, server.port() };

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

    // Joins as `nick` from a free port; true once the join request has reached the server.
    bool join(const QString &nick = QStringLiteral("ann"));
    // The stand-in server sends a datagram to the client.
    void serverSends(const QByteArray &data) { server.send(data, localPort()); }
    // Waits until the transcript has grown past its current text.
    bool waitForTranscriptChange(int timeoutMs = 5000);
    QStringList users() const;
};
