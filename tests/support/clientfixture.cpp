#include "clientfixture.h"

#include <QSignalSpy>
#include <QTest>

#include <algorithm>

bool ClientFixture::join(const QString &nick, const QString &portText)
{
    field("txtUser")->setText(nick);
    field("txtLocal")->setText(portText);
    setup.show();
    // Counted before the click, so datagrams received earlier are not taken for the join.
    const qsizetype before = server.received.size();
    QTest::mouseClick(setup.findChild<QPushButton *>("Command1"), Qt::LeftButton);
    return !standIn || server.waitFor(before + 1);
}

QList<QByteArray> ClientFixture::sentSoFar()
{
    setup.session().send(chat()->endpoint(), "(sentinel)");
    return server.textsBefore("(sentinel)");
}

bool ClientFixture::waitForTranscriptChange(int timeoutMs)
{
    // What changes the transcript here is an arrival: the window has handled it by the time
    // the spy hears of it, as the spy was connected after the window.
    const QString before = chat()->transcript().text();
    QSignalSpy arrivals(&chat()->endpoint(), &net::PeerEndpoint::DataArrival);
    const QDeadlineTimer deadline(timeoutMs);
    while (chat()->transcript().text() == before && !deadline.hasExpired())
        arrivals.wait(int(std::max<qint64>(1, deadline.remainingTime())));
    return chat()->transcript().text() != before;
}

QStringList ClientFixture::users() const
{
    QStringList names;
    auto *list = control<QListWidget>("lstUsers");
    for (int i = 0; i < list->count(); ++i)
        names.append(list->item(i)->text());
    return names;
}

void ClientFixture::say(const QString &line)
{
    message()->insertPlainText(line);
    QTest::mouseClick(sendButton(), Qt::LeftButton);
}
