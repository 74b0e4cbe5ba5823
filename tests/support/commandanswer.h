#pragma once

#include <QProcess>
#include <QTest>

// A program started with a command line to answer and end: its exit status, and what it said.
// An answer (status 0) is on standard output; a refusal is one line on standard error, with
// nothing on standard output (nothing bound, nothing logged).
inline void checkCommandAnswer(QProcess &process, int status, const QByteArray &says)
{
    QVERIFY(process.waitForFinished(10000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), status);
    const QByteArray out = process.readAllStandardOutput();
    const QByteArray err = process.readAllStandardError();
    QVERIFY2((status == 0 ? out : err).contains(says), (out + err).constData());
    if (status != 0) {
        QCOMPARE(out, QByteArray());
        QCOMPARE(err.count('\n'), 1);
    }
}
