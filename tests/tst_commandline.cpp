#include "commandanswer.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

// The windowed programs' command line, as a user types it: --help and --version answer without
// a window or even a display; anything else is refused in one line.
class tst_CommandLine : public QObject
{
    Q_OBJECT
private slots:
    void windowedPrograms_data();
    void windowedPrograms();
};

void tst_CommandLine::windowedPrograms_data()
{
    QTest::addColumn<QString>("program");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says"); // on standard output for status 0, on error otherwise
    for (const QString &program : { QStringLiteral(RELAYHALL), QStringLiteral(WISPLET) }) {
        const QByteArray name = QFileInfo(program).fileName().toLatin1();
        QTest::newRow(name + " --help") << program << QStringList { "--help" } << 0
                                        << QByteArray("Usage: " + name + " [--help | --version]");
        QTest::newRow(name + " --version") << program << QStringList { "--version" } << 0
                                           << QByteArray(name + " " RELAYHALL_VERSION "\n");
        QTest::newRow(name + " an option") << program << QStringList { "--loud" } << 2
                                           << QByteArray(name + ": unknown argument '--loud'");
        QTest::newRow(name + " a word") << program << QStringList { "now" } << 2
                                        << QByteArray(name + ": unknown argument 'now'");
        // The toolkit's own options are the toolkit's: a bad word after one is still refused.
        QTest::newRow(name + " after a platform")
            << program << QStringList { "-platform", "offscreen", "x" } << 2
            << QByteArray(name + ": unknown argument 'x'");
        QTest::newRow(name + " after a style")
            << program << QStringList { "--style=fusion", "-reverse", "-x" } << 2
            << QByteArray(name + ": unknown argument '-x'");
        QTest::newRow(name + " a toolkit flag with a value")
            << program << QStringList { "-reverse=1" } << 2
            << QByteArray(name + ": unknown argument '-reverse=1'");
    }
}

void tst_CommandLine::windowedPrograms()
{
    QFETCH(QString, program);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    QProcess process;
    // No display at all: --help and --version must not need one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    // As on a desktop, where the session has its runtime folder.
    QTemporaryDir runtime;
    QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
    // Nor does a refusal: it comes before the toolkit would end the program for want of one.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    checkCommandAnswer(process, status, says);
}

QTEST_GUILESS_MAIN(tst_CommandLine)
#include "tst_commandline.moc"
