/*
 * Records datagrams instead of sending them, and helps tests to select, print and address them.
 */
#include "fakeport.h"

#include <QTest>

bool FakePort::send(const protocol::Destination &to, const QByteArray &data)
{
    sent.append({ protocol::dottedIPv4(to.address), to.port, data });
    return true;
}

QList<QByteArray> FakePort::sentTo(const QString &host, int port) const
{
    QList<QByteArray> out;
    for (const Sent &s : sent) {
        if (s.host == host && s.port == port)
            out.append(s.data);
    }
    return out;
}

char *toString(const FakePort::Sent &sent)
{
    // Bytes that are not printable show as escapes, a line feed as %0A. The data is filled in
    // last, because a later arg would take such an escape for a place marker.
    return QTest::toString(QStringLiteral("%1:%2 %3")
                               .arg(sent.host)
                               .arg(sent.port)
                               .arg(QString::fromLatin1(sent.data.toPercentEncoding(" :;_'#!&"))));
}

protocol::Destination at(const QString &host, int port, const QString &from)
{
    return { protocol::parseIPv4(host).value_or(0), quint16(port),
             protocol::parseIPv4(from).value_or(0) };
}
