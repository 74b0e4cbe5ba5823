// With the loopback interface down the relay still hears its owner at once: the window's orders
// are carried out and the engine ends without waiting for a tick. Run in a network namespace of
// its own, whose loopback is down (unshare -rn: no root needed where user namespaces are
// allowed; skipped where they are not).

#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

class tst_LoopbackDown : public QObject
{
    Q_OBJECT
private slots:
    void ordersAndTheEndGetThrough();
};

namespace {

// Whether this system gives an ordinary user a network namespace.
bool namespaceAvailable(const QString &unshare)
{
    QProcess probe;
    probe.start(unshare, { QStringLiteral("-rn"), QStringLiteral("true") });
    return probe.waitForFinished(10000) && probe.exitStatus() == QProcess::NormalExit
        && probe.exitCode() == 0;
}

} // namespace

void tst_LoopbackDown::ordersAndTheEndGetThrough()
{
    const QString unshare = QStandardPaths::findExecutable(QStringLiteral("unshare"));
    if (unshare.isEmpty() || !namespaceAvailable(unshare))
        QSKIP("no network namespace of one's own here (unshare -rn)");
    QProcess engine;
    engine.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    engine.start(unshare, { QStringLiteral("-rn"), QStringLiteral(ENGINE_WAKE) });
    // The engine keeps no tick: without its wake-up it would wait for ever. The bound only keeps
    // a failing run from hanging the suite.
    QVERIFY2(engine.waitForFinished(30000), "the relay never heard its orders");
    QCOMPARE(engine.exitStatus(), QProcess::NormalExit);
    QCOMPARE(engine.exitCode(), 0);
    QCOMPARE(
        QString::fromLatin1(engine.readAllStandardOutput()),
        QStringLiteral("listening\nkick of nobody: not found\nlistening, 0 users\nfinished\n"));
}

QTEST_GUILESS_MAIN(tst_LoopbackDown)
#include "tst_loopbackdown.moc"
