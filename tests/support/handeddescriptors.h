#pragma once

#include <QByteArray>

// The descriptors an earlier run of the server leaves to the service manager, made by the test:
// its socket, bound to a free port of every IPv4 address, and the memory file its state is in.
// Both are the test's to close.
int boundServerSocket(quint16 &port);
int memoryFile(const QByteArray &contents);
QByteArray contentsOf(int descriptor);
