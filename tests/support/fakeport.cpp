#include "fakeport.h"

#include <QTest>

bool FakePort::setRemoteHost(const QString &host)
{
    m_host = host;
    return true;
}

bool FakePort::setRemotePort(int port)
{
    m_port = port;
    return true;
}

bool FakePort::setSendingAddress(const QString &)
{
    return true;
}

bool FakePort::SendData(const QByteArray &data)
{
    sent.append({ m_host, m_port, data });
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
    return QTest::toString(QStringLiteral("%1:%2 %3")
                               .arg(sent.host)
                               .arg(sent.port)
                               .arg(QString::fromLatin1(sent.data.toPercentEncoding(" :;_'#!&"))));
}
