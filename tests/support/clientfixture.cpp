#include "clientfixture.h"

#include <QTest>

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
    const QString before = chat()->transcript().text();
    QDeadlineTimer deadline(timeoutMs);
    // qWait runs the event loop, without which no datagram would reach the window.
    while (chat()->transcript().text() == before && !deadline.hasExpired())
        QTest::qWait(5);
    // Compared afresh, since the last wait may have brought the change just as time ran out.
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
