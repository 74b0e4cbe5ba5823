#include "clientfixture.h"
#include "joinrules.h"
#include "layoutcheck.h"
#include "logtextbox.h"
#include "paintwatch.h"
#include "peerendpoint.h"
#include "twips.h"

#include <QApplication>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollBar>
#include <QTest>

using widgets::twipsRect;

class tst_ClientWindow : public QObject
{
    Q_OBJECT
private slots:
    void defaultPort_data();
    void defaultPort();
    void setupLayout_data();
    void setupLayout();
    void chatLayout_data();
    void chatLayout();
    void focusOrders();

    void joinSendsConnectFromTheChosenPort();
    void portRule_data();
    void portRule();
    void emptyHostJoinsThisMachine();
    void blankHostIsUsedAsItIs();
    void aHostNameIsLookedUpWithoutWaiting_data();
    void aHostNameIsLookedUpWithoutWaiting();
    void takenPortIsReportedThenTheProgramEnds();
    void cancelBeforeJoiningEndsAtOnce();
    void accessKeysOfTheSetupDialog();

    void send_data();
    void send();
    void enterKeys_data();
    void enterKeys();
    void enterThenTypingOn();
    void enterJustBeforeACloseOrder();
    void quitSendsOneFarewell();
    void quitAfterACloseOrderSendsNothing();
    void uncheckedAutoScrollKeepsTheView();
    void aLoneLineIsDrawnInTheTurnThatBroughtIt();
    void unreachableServerIsNoticedOnce();
};

void tst_ClientWindow::defaultPort_data()
{
    // The rows fit 9000 plus the whole part of 99 times the draw: 0.5 gives 49.5 and so 9049, and
    // 0.999999 gives just under 99 and so 9098. A draw below 1 therefore never reaches 9099.
    QTest::addColumn<double>("draw");
    QTest::addColumn<QString>("port");
    QTest::newRow("lowest") << 0.0 << "9000";
    QTest::newRow("middle") << 0.5 << "9049";
    QTest::newRow("highest") << 0.999999 << "9098";
}

void tst_ClientWindow::defaultPort()
{
    QFETCH(double, draw);
    QFETCH(QString, port);
    RecordingDesktop desktop;
    ScriptedRandom random({ draw });
    wisplet::frmConfig setup(desktop, random, 1);
    // Building the dialog must seed the generator exactly once; the scripted draw then decides the
    // port.
    QCOMPARE(random.reseeds, 1);
    QCOMPARE(setup.findChild<QLineEdit *>("txtLocal")->text(), port);
}

void tst_ClientWindow::setupLayout_data()
{
    addLayoutColumns();
    QTest::newRow("Frame2") << "Frame2" << twipsRect(0, 0, 2895, 975) << "My Nimbalo Client Optiosn"
                            << ""
                            << "My Nimbalo Client Optiosn";
    QTest::newRow("Label1") << "Label1" << twipsRect(120, 240, 495, 255) << "Nick"
                            << ""
                            << "Nick";
    // For a text box the caption column holds its starting text. Its accessible name is that of
    // the label beside it, since the box has no caption of its own to be read out.
    QTest::newRow("txtUser") << "txtUser" << twipsRect(720, 240, 2055, 285) << "User-X"
                             << "Your Nick name. Default:  User-X"
                             << "Nick";
    QTest::newRow("Label3") << "Label3" << twipsRect(120, 600, 495, 255) << "Port"
                            << ""
                            << "Port";
    QTest::newRow("Frame1") << "Frame1" << twipsRect(0, 1080, 2895, 615) << "Vudevi Nimbalo Server"
                            << ""
                            << "Vudevi Nimbalo Server";
    QTest::newRow("Label2") << "Label2" << twipsRect(120, 240, 495, 255) << "Host"
                            << ""
                            << "Host";
    QTest::newRow("txtHost") << "txtHost" << twipsRect(720, 240, 2055, 285) << "127.0.0.1"
                             << "Host IP.  Default is LocalPC"
                             << "Host";
    // The ampersand marks the access key and is no part of the accessible name.
    QTest::newRow("Command1") << "Command1" << twipsRect(120, 1800, 1215, 495) << "&OK"
                              << ""
                              << "OK";
    QTest::newRow("Command2") << "Command2" << twipsRect(1680, 1800, 1215, 495) << "&Cancel"
                              << ""
                              << "Cancel";
}

void tst_ClientWindow::setupLayout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(QString, toolTip);
    QFETCH(QString, accessibleName);
    ClientFixture c;
    QCOMPARE(c.setup.windowTitle(), QStringLiteral("Setup"));
    // A twip is 1/1440 inch, so at 96 dots per inch 2940 by 2310 twips come to 196 by 154 pixels.
    QCOMPARE(c.setup.size(), widgets::twipsSize(2940, 2310));
    // The dialog shows no close button, so the user leaves it by OK or Cancel. Code can still call
    // close(), and the lookup test does.
    QVERIFY(!(c.setup.windowFlags() & Qt::WindowCloseButtonHint));
    checkControl(&c.setup, name, geometry, caption, toolTip, accessibleName);
}

void tst_ClientWindow::chatLayout_data()
{
    addLayoutColumns();
    QTest::newRow("Chat") << "Chat" << twipsRect(0, 0, 4335, 2595) << ""
                          << "Incoming Chat Data"
                          << "Incoming Chat Data";
    // The list starts at 4320 while the chat box ends at 4335, so the two overlap by 15 twips, one
    // pixel at 96 dots per inch.
    QTest::newRow("lstUsers") << "lstUsers" << twipsRect(4320, 0, 1410, 2595) << ""
                              << ""
                              << "Users";
    QTest::newRow("Message") << "Message" << twipsRect(0, 2640, 5715, 285) << ""
                             << ""
                             << "Message";
    QTest::newRow("cmdQuit") << "cmdQuit" << twipsRect(0, 3000, 735, 375) << "&Quit"
                             << ""
                             << "Quit";
    QTest::newRow("chkScroll") << "chkScroll" << twipsRect(840, 3000, 1215, 255) << "Auto Scroll"
                               << ""
                               << "Auto Scroll";
    QTest::newRow("cmdConfig") << "cmdConfig" << twipsRect(3840, 3000, 735, 375) << "&Config"
                               << ""
                               << "Config";
    QTest::newRow("cmdSend") << "cmdSend" << twipsRect(4920, 3000, 735, 375) << "&Send"
                             << ""
                             << "Send";
}

void tst_ClientWindow::chatLayout()
{
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    QFETCH(QString, caption);
    QFETCH(QString, toolTip);
    QFETCH(QString, accessibleName);
    ClientFixture c;
    // The chat window can be had before any join, which lets its starting state be checked without
    // a server.
    wisplet::frmMain &chat = c.setup.chatWindow();
    QCOMPARE(chat.windowTitle(), QStringLiteral("Vudevi Nimbalo Client"));
    QCOMPARE(chat.size(), widgets::twipsSize(5745, 3375));
    checkControl(&chat, name, geometry, caption, toolTip, accessibleName);
    QVERIFY(c.control<QCheckBox>("chkScroll")->isChecked());
    QVERIFY(!c.control<QPushButton>("cmdConfig")->isEnabled());
    // Send stays disabled until the join; the join test checks that it is enabled afterwards.
    QVERIFY(!c.sendButton()->isEnabled());
}

void tst_ClientWindow::focusOrders()
{
    ClientFixture c;
    // The chain is read from OK onwards and follows the tab order, which is not the order from top
    // to bottom: Host comes before Nick and Port.
    QCOMPARE(focusChain(c.setup.findChild<QWidget *>("Command1"), 5),
             (QStringList { "Command1", "Command2", "txtHost", "txtUser", "txtLocal" }));
    QCOMPARE(focusChain(c.setup.chatWindow().findChild<QWidget *>("Message"), 7),
             (QStringList { "Message", "cmdSend", "cmdConfig", "cmdQuit", "chkScroll", "lstUsers",
                            "Chat" }));
    // Four characters allow ports up to 9999 only, so tests that need a free port to type in ask
    // for a short one.
    QCOMPARE(c.field("txtLocal")->maxLength(), 4);
    // Fifteen characters are just enough for the longest dotted address, 255.255.255.255. A host
    // name has to fit in them too.
    QCOMPARE(c.field("txtHost")->maxLength(), 15);
}

void tst_ClientWindow::joinSendsConnectFromTheChosenPort()
{
    ClientFixture c;
    QVERIFY(c.join("ann", QString::number(UdpPeer::freeShortPort())));

    QCOMPARE(c.server.texts(), QList<QByteArray> { "Connect_ann" });
    QCOMPARE(c.server.received.first().fromPort, quint16(c.field("txtLocal")->text().toInt()));
    QCOMPARE(c.chat()->windowTitle(), QStringLiteral("Vudevi Nimbalo Client - ann"));
    QVERIFY(c.sendButton()->isEnabled());
    QVERIFY(c.chat()->isVisible());
    QVERIFY(!c.setup.isVisible());
    QVERIFY(c.desktop.boxes.isEmpty());

    const QString ip = net::PeerEndpoint::LocalIP();
    const QString text = c.chat()->transcript().text();
    QCOMPARE(
        text,
        wisplet::Transcript::welcomeBlock(wisplet::generalDateTime(c.clock.localNow()), "ann", ip)
            + QStringLiteral("\r\n"));
    QVERIFY(text.startsWith(QStringLiteral("Welcome to Nimbalo! -")));
    QVERIFY(text.endsWith(QStringLiteral("\r\n     Your Nick: ann\r\n     Your IP: ") + ip
                          + QStringLiteral("\r\n")));
    c.chat()->syncTranscript();
    QVERIFY(c.control<widgets::LogTextBox>("Chat")->textCursor().atEnd());
}

void tst_ClientWindow::portRule_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::newRow("letters") << "abcd" << 9000;
    QTest::newRow("empty") << "" << 9000;
    QTest::newRow("12.5 to even") << "12.5" << 12;
    QTest::newRow("13.5 to even") << "13.5" << 14;
    QTest::newRow("blank before") << " 42" << 42;
    // A negative number is neither replaced by 9000 nor cut to 0: it passes through, and refusing
    // it is left to the step that sets the port.
    QTest::newRow("negative stays invalid") << "-5" << -5;
}

void tst_ClientWindow::portRule()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    QCOMPARE(wisplet::localPortFor(text), port);
}

void tst_ClientWindow::emptyHostJoinsThisMachine()
{
    ClientFixture c;
    c.field("txtHost")->setText(QString());
    QVERIFY(c.join("ann"));
    QCOMPARE(c.setup.session().server().address, 0x7f000001u);
    QVERIFY(c.desktop.boxes.isEmpty());
    QVERIFY(c.resolver.asked.isEmpty());
}

void tst_ClientWindow::blankHostIsUsedAsItIs()
{
    ClientFixture c;
    // The blank is not trimmed away, or the field would count as empty and the join would go to
    // this machine.
    c.field("txtHost")->setText(QStringLiteral(" "));
    QTest::mouseClick(c.setup.findChild<QPushButton *>("Command1"), Qt::LeftButton);
    QCOMPARE(c.desktop.boxes.size(), 2); // no such host: reported, then the end
    // The reason stands at the end of the box's text, so the check leaves the part before it open.
    QVERIFY2(c.desktop.boxes[0].text.endsWith(QStringLiteral("\" \" is not an IPv4 host.")),
             qPrintable(c.desktop.boxes[0].text));
    QCOMPARE(c.desktop.ends, 1);
    QVERIFY(c.resolver.asked.isEmpty());
}

void tst_ClientWindow::aHostNameIsLookedUpWithoutWaiting_data()
{
    QTest::addColumn<QString>("then"); // what happens while the name is looked up
    QTest::addColumn<bool>("found");
    QTest::newRow("found") << "" << true;
    QTest::newRow("not found") << "" << false;
    QTest::newRow("Cancel meanwhile") << "cancel" << true;
    QTest::newRow("closed meanwhile") << "close" << true;
    // The first answer comes after the second lookup began: it is the first's, and stale.
    QTest::newRow("hidden, shown and asked again") << "again" << true;
}

// A name in Host is looked up while the dialog stays up and answers; once the answer is in, the
// join runs as for an address, and a name not found is reported as any host that cannot be
// reached. Cancel or a close meanwhile ends it, and the late answer joins nothing.
void tst_ClientWindow::aHostNameIsLookedUpWithoutWaiting()
{
    QFETCH(QString, then);
    QFETCH(bool, found);
    ClientFixture c;
    c.field("txtUser")->setText(QStringLiteral("ann"));
    c.field("txtHost")->setText(QStringLiteral("chat.lan"));
    c.field("txtLocal")->setText(QStringLiteral("0"));
    c.setup.show();
    QTest::mouseClick(c.setup.findChild<QPushButton *>("Command1"), Qt::LeftButton);
    QCOMPARE(c.resolver.asked, QStringList { "chat.lan" });
    // Waiting: the dialog is up and busy, nothing is bound or sent, and a second OK asks again
    // for nothing.
    QVERIFY(c.setup.isVisible());
    QCOMPARE(c.setup.cursor().shape(), Qt::BusyCursor);
    QVERIFY(!c.chat()->isVisible());
    QTest::mouseClick(c.setup.findChild<QPushButton *>("Command1"), Qt::LeftButton);
    QCOMPARE(c.resolver.asked.size(), 1);
    if (then == u"cancel")
        QTest::mouseClick(c.setup.findChild<QPushButton *>("Command2"), Qt::LeftButton);
    else if (then == u"close")
        c.setup.close();
    if (then == u"again") {
        c.setup.hide();
        c.setup.show();
        c.field("txtHost")->setText(QStringLiteral("other.lan"));
        QTest::mouseClick(c.setup.findChild<QPushButton *>("Command1"), Qt::LeftButton);
        QCOMPARE(c.resolver.asked, (QStringList { "chat.lan", "other.lan" }));
    }

    c.resolver.answer(found ? std::optional<quint32>(0x7f000001) : std::nullopt);
    UdpPeer sentinel;
    sentinel.send("(sentinel)", c.server.port());
    QList<QByteArray> sent = c.server.textsBefore("(sentinel)");
    if (then == u"again") { // the first answer joined nothing; the second joins
        QCOMPARE(sent, QList<QByteArray>());
        QCOMPARE(c.setup.cursor().shape(), Qt::BusyCursor);
        c.resolver.answer(std::optional<quint32>(0x7f000001));
        sentinel.send("(sentinel)", c.server.port());
        sent = c.server.textsBefore("(sentinel)");
    } else if (!then.isEmpty()) {
        QCOMPARE(sent, QList<QByteArray>());
        QVERIFY(!c.chat()->isVisible());
        QCOMPARE(c.desktop.ends, then == u"cancel" ? 1 : 0);
        return;
    }
    QCOMPARE(c.setup.cursor().shape(), Qt::ArrowCursor);
    QVERIFY(!c.setup.isVisible());
    if (found) {
        QVERIFY(c.chat()->isVisible());
        QCOMPARE(sent, QList<QByteArray> { "Connect_ann" });
        QVERIFY(c.desktop.boxes.isEmpty());
        return;
    }
    QCOMPARE(sent, QList<QByteArray>());
    QCOMPARE(c.desktop.boxes.size(), 2);
    QVERIFY2(
        c.desktop.boxes[0].text.endsWith(QStringLiteral("The host \"chat.lan\" was not found.")),
        qPrintable(c.desktop.boxes[0].text));
    QCOMPARE(c.desktop.ends, 1);
}

void tst_ClientWindow::takenPortIsReportedThenTheProgramEnds()
{
    QUdpSocket holder;
    const quint16 taken = UdpPeer::freeShortPort();
    // The port is held without sharing, so the client's bind to it must fail.
    QVERIFY(holder.bind(QHostAddress::AnyIPv4, taken, QAbstractSocket::DontShareAddress));
    ClientFixture c;
    c.field("txtUser")->setText(QStringLiteral("ann"));
    c.field("txtLocal")->setText(QString::number(taken));
    bool chatShownAtFirstBox = false;
    // This runs while a box is open. Only the first box counts: the chat window must already be
    // visible behind the error, although it is gone by the time the click returns.
    c.desktop.whileOpen = [&](const RecordingDesktop::Box &) {
        if (c.desktop.boxes.size() == 1)
            chatShownAtFirstBox = c.chat()->isVisible();
    };
    QTest::mouseClick(c.setup.findChild<QPushButton *>("Command1"), Qt::LeftButton);

    QVERIFY(chatShownAtFirstBox);
    QCOMPARE(c.desktop.boxes.size(), 2);
    // The error's number and wording depend on the system, so only the fixed frame is compared:
    // the prefix, and below it the blank line before the description.
    QVERIFY2(c.desktop.boxes[0].text.startsWith(QStringLiteral("Error# ")),
             qPrintable(c.desktop.boxes[0].text));
    QVERIFY(c.desktop.boxes[0].text.contains(QStringLiteral("\r\n\r\n")));
    QCOMPARE(c.desktop.boxes[0].icon, widgets::Desktop::Icon::Warning);
    QCOMPARE(c.desktop.boxes[0].title, QStringLiteral("Error"));
    QCOMPARE(c.desktop.boxes[1].text, QStringLiteral("Aborting Program"));
    QCOMPARE(c.desktop.boxes[1].icon, widgets::Desktop::Icon::Error);
    // The end must come after both boxes, or the user would never get to read them.
    QCOMPARE(c.desktop.events.last(), QStringLiteral("end"));
    QVERIFY(!c.chat()->isVisible());
    // The join and the farewell still go out, from a port the system picked.
    QVERIFY(c.server.waitFor(2));
    QCOMPARE(c.server.texts(), (QList<QByteArray> { "Connect_ann", "Bye_ann" }));
}

void tst_ClientWindow::cancelBeforeJoiningEndsAtOnce()
{
    ClientFixture c;
    c.setup.show();
    QTest::mouseClick(c.setup.findChild<QPushButton *>("Command2"), Qt::LeftButton);
    QCOMPARE(c.desktop.ends, 1);
    QVERIFY(!c.setup.isVisible());
    QVERIFY(!c.chat()); // never created, so no socket that could have sent anything
    c.server.takeArrived();
    QVERIFY(c.server.received.isEmpty());
}

void tst_ClientWindow::accessKeysOfTheSetupDialog()
{
    ClientFixture c;
    c.setup.show();
    // Access keys are matched only in the active window. The keys therefore go to the window's
    // handle, as the system would deliver them, and not straight to a button.
    QVERIFY(QTest::qWaitForWindowActive(&c.setup));
    QTest::keyClick(c.setup.windowHandle(), Qt::Key_C, Qt::AltModifier); // Cancel
    QTRY_COMPARE(c.desktop.ends, 1);

    // The first dialog has ended by now, so OK needs a fresh one. Its nick is left as it starts,
    // which is why the join says User-X.
    ClientFixture joining;
    joining.field("txtLocal")->setText(QStringLiteral("0"));
    joining.setup.show();
    QVERIFY(QTest::qWaitForWindowActive(&joining.setup));
    QTest::keyClick(joining.setup.windowHandle(), Qt::Key_O, Qt::AltModifier); // OK
    QVERIFY(joining.server.waitFor(1));
    QCOMPARE(joining.server.texts(), QList<QByteArray> { "Connect_User-X" });
}

void tst_ClientWindow::send_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("withEnter");
    QTest::addColumn<QByteArray>("datagram");
    QTest::newRow("button: chat line") << "hello" << false << QByteArray("ann: hello");
    // The break that Enter puts in the box is sent along as a carriage return and line feed; the
    // Send button adds none.
    QTest::newRow("enter: chat line and its line break")
        << "hello" << true << QByteArray("ann: hello\r\n");
    // Text that starts with a command word and its underscore goes out without the nick in front.
    // The rows below show that upper and lower case count and that the underscore is needed.
    QTest::newRow("Drop_x goes out as typed") << "Drop_x" << false << QByteArray("Drop_x");
    QTest::newRow("Color_ alone as typed") << "Color_" << false << QByteArray("Color_");
    QTest::newRow("drop_x is chat") << "drop_x" << false << QByteArray("ann: drop_x");
    QTest::newRow("Dropx is chat") << "Dropx" << false << QByteArray("ann: Dropx");
    QTest::newRow("enter with a command") << "Drop_x" << true << QByteArray("Drop_x\r\n");
    QTest::newRow("enter in an empty box") << "" << true << QByteArray("ann: \r\n");
    QTest::newRow("button with an empty box") << "" << false << QByteArray("ann: ");
    // Each character the code page has becomes one byte, E9 and 80 here, and the one it lacks
    // becomes a question mark. The spaces also end the hex escapes, which would otherwise take in
    // any hex digits that follow.
    QTest::newRow("outside the code page")
        << QStringLiteral("caf\u00E9 \u20AC \u4E2D") << false << QByteArray("ann: caf\xE9 \x80 ?");
}

void tst_ClientWindow::send()
{
    QFETCH(QString, typed);
    QFETCH(bool, withEnter);
    QFETCH(QByteArray, datagram);
    ClientFixture c;
    QVERIFY(c.join("ann"));
    // The join request has already arrived; without this it would count as the first datagram.
    c.server.clear();
    c.message()->setFocus();
    c.message()->insertPlainText(typed); // keyClicks knows only ASCII
    if (withEnter)
        QTest::keyClick(c.message(), Qt::Key_Return);
    else
        QTest::mouseClick(c.sendButton(), Qt::LeftButton);
    QVERIFY(c.server.waitFor(1));
    QCOMPARE(c.server.texts(), QList<QByteArray> { datagram });
    QCOMPARE(c.message()->toPlainText(), QString());
}

void tst_ClientWindow::enterKeys_data()
{
    QTest::addColumn<int>("key");
    QTest::addColumn<Qt::KeyboardModifiers>("modifiers");
    QTest::addColumn<int>("repeats");
    QTest::addColumn<bool>("marked"); // whether the repeats' releases come marked as repeats
    QTest::addColumn<QByteArray>("datagram");
    const QByteArray once("\r\n");
    const auto none = Qt::KeyboardModifiers();
    QTest::newRow("Enter") << int(Qt::Key_Return) << none << 0 << true << "ann: hi" + once;
    // Three repeats after the first press make four presses, so the one datagram carries four line
    // breaks.
    QTest::newRow("held Enter: one line, every break in it")
        << int(Qt::Key_Return) << none << 3 << true << "ann: hi" + once.repeated(4);
    QTest::newRow("Enter held long")
        << int(Qt::Key_Return) << none << 7 << true << "ann: hi" + once.repeated(8);
    // Here every release looks like the real one. A release alone therefore can't send the line,
    // or the first would send it with one break and the others would follow as lines of their own.
    QTest::newRow("held Enter, repeats not marked as such")
        << int(Qt::Key_Return) << none << 3 << false << "ann: hi" + once.repeated(4);
    QTest::newRow("Shift+Enter") << int(Qt::Key_Return) << Qt::KeyboardModifiers(Qt::ShiftModifier)
                                 << 0 << true << "ann: hi" + once;
    // The keypad has a key code of its own, Key_Enter instead of Key_Return, and must act the
    // same.
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier)
                                  << 0 << true << "ann: hi" + once;
    QTest::newRow("keypad Enter held")
        << int(Qt::Key_Enter) << Qt::KeyboardModifiers(Qt::KeypadModifier) << 3 << true
        << "ann: hi" + once.repeated(4);
}

// Key events as the window system delivers them: a held key repeats press and release, marked
// as repeats (not always, on X11), until the real release.
void tst_ClientWindow::enterKeys()
{
    QFETCH(int, key);
    QFETCH(Qt::KeyboardModifiers, modifiers);
    QFETCH(int, repeats);
    QFETCH(bool, marked);
    QFETCH(QByteArray, datagram);
    ClientFixture c;
    QVERIFY(c.join("ann"));
    c.server.clear();
    QPlainTextEdit *box = c.message();
    box->setFocus();
    box->insertPlainText(QStringLiteral("hi"));
    const QString typed = QStringLiteral("\r");
    const auto deliver = [&](QEvent::Type type, bool autoRepeat) {
        QKeyEvent event(type, key, modifiers, typed, autoRepeat);
        // sendEvent() returns only when the box has handled the event, and no event loop runs
        // between the calls, so a whole hold is delivered without a pause.
        QApplication::sendEvent(box, &event);
    };
    deliver(QEvent::KeyPress, false);
    for (int i = 0; i < repeats; ++i) {
        deliver(QEvent::KeyRelease, marked);
        deliver(QEvent::KeyPress, marked);
    }
    // Only this release ends the hold. With repeats marked, it is the one release that does not
    // carry the mark.
    deliver(QEvent::KeyRelease, false);
    QVERIFY(c.server.waitFor(1));
    QCOMPARE(box->toPlainText(), QString());

    // A line sent behind the keys shows that they sent nothing more.
    box->insertPlainText(QStringLiteral("end"));
    QTest::mouseClick(c.sendButton(), Qt::LeftButton);
    QCOMPARE(c.server.textsBefore("ann: end"), QList<QByteArray> { datagram });
}

// What is typed right after Enter comes up, before its line has gone, stays for the next line;
// a Send click or the window's closing sends a waiting line first.
void tst_ClientWindow::enterThenTypingOn()
{
    ClientFixture c;
    QVERIFY(c.join("ann"));
    c.server.clear();
    QPlainTextEdit *box = c.message();
    box->setFocus();
    QTest::keyClicks(box, "one");
    QTest::keyClick(box, Qt::Key_Return);
    QTest::keyClicks(box, "tw");
    // One click sends two datagrams: first the line still waiting from Enter, then what was typed
    // after it. Without that order the server would get them reversed.
    QTest::mouseClick(c.sendButton(), Qt::LeftButton);
    QCOMPARE(c.server.textsBefore("ann: tw"), QList<QByteArray> { "ann: one\r\n" });

    QTest::keyClicks(box, "three");
    QTest::keyClick(box, Qt::Key_Return);
    // Closing must send the waiting line before the farewell, since the server drops a user who
    // has said Bye_.
    c.chat()->close();
    QCOMPARE(c.server.textsBefore("Bye_ann"), QList<QByteArray> { "ann: three\r\n" });
}

// A line whose Enter came up just before the server closed the client still goes, and the box
// then reads "Bye_" as a close order leaves it.
void tst_ClientWindow::enterJustBeforeACloseOrder()
{
    ClientFixture c;
    QVERIFY(c.join("ann"));
    c.server.clear();
    QTest::keyClicks(c.message(), "last words");
    QTest::keyClick(c.message(), Qt::Key_Return);
    c.serverSends("Close_");
    // The close order arrives as a datagram, so the test has to let events run until the client
    // has taken it in.
    QTRY_VERIFY(c.chat()->bolDisconnected());
    // The order is fixed: the leave notice and the farewell answer the close order at once, and
    // the waiting line goes out behind them.
    QCOMPARE(c.sentSoFar(),
             (QList<QByteArray> { "ann has left the chat", "Bye_ann", "ann: last words\r\n" }));
    QCOMPARE(c.message()->toPlainText(), QStringLiteral("Bye_"));
}

void tst_ClientWindow::quitSendsOneFarewell()
{
    ClientFixture c;
    QVERIFY(c.join("ann"));
    c.server.clear();
    QTest::mouseClick(c.control<QPushButton>("cmdQuit"), Qt::LeftButton);
    // Quitting takes down both windows, yet the farewell must go out only once.
    QCOMPARE(c.sentSoFar(), QList<QByteArray> { "Bye_ann" });
    QVERIFY(!c.chat()->isVisible());
    QVERIFY(!c.setup.isVisible());
}

void tst_ClientWindow::quitAfterACloseOrderSendsNothing()
{
    ClientFixture c;
    QVERIFY(c.join("ann"));
    c.server.clear();
    c.serverSends("Close_");
    // Both datagrams must be in before the record is cleared, or a late one would be taken for
    // something the close had sent.
    QVERIFY(c.server.waitFor(2)); // the leave notice and the farewell
    c.server.clear();
    c.chat()->close(); // the close box behaves like Quit
    QCOMPARE(c.sentSoFar(), QList<QByteArray>());
}

void tst_ClientWindow::uncheckedAutoScrollKeepsTheView()
{
    ClientFixture c;
    QVERIFY(c.join("ann"));
    // Sixty lines are more than the box can show, so the scroll bar has a range to move in. With
    // too few, its value would equal its maximum whatever the client did.
    for (int i = 0; i < 60; ++i)
        c.serverSends("line " + QByteArray::number(i));
    QTRY_VERIFY(c.chat()->transcript().text().contains(QStringLiteral("line 59")));
    c.chat()->syncTranscript();
    QScrollBar *bar = c.control<widgets::LogTextBox>("Chat")->verticalScrollBar();
    QCOMPARE(bar->value(), bar->maximum()); // checked: the last lines are in view

    QTest::mouseClick(c.control<QCheckBox>("chkScroll"), Qt::LeftButton);
    // A third of the way down is far from the end, so a jump to the last line would change the
    // value.
    bar->setValue(bar->maximum() / 3); // the user scrolls back to read
    const int readingAt = bar->value();
    c.serverSends("one more");
    QVERIFY(c.waitForTranscriptChange());
    c.chat()->syncTranscript();
    QCOMPARE(bar->value(), readingAt);

    // Checking the box again takes effect with the next line, which brings the view back to the
    // end.
    QTest::mouseClick(c.control<QCheckBox>("chkScroll"), Qt::LeftButton);
    c.serverSends("and another");
    QVERIFY(c.waitForTranscriptChange());
    c.chat()->syncTranscript();
    QCOMPARE(bar->value(), bar->maximum());
}

void tst_ClientWindow::aLoneLineIsDrawnInTheTurnThatBroughtIt()
{
    // Once the window has handled a line's datagram, the screen shows the line, and the mark
    // of a line that names the user with it, as the box draws itself afresh.
    ClientFixture c;
    QVERIFY(c.join("ann"));
    auto *box = c.control<widgets::LogTextBox>("Chat");
    box->setSyncIntervals(0, 0); // every line is due at once, as after a quiet spell
    c.chat()->syncTranscript();
    QWidget *view = box->viewport();
    auto image = [](const QPixmap &pixmap) {
        return pixmap.toImage().convertToFormat(QImage::Format_RGB32);
    };
    auto onScreen = [&] {
        const QPoint at = view->mapTo(view->window(), QPoint());
        return image(view->screen()->grabWindow(view->window()->winId(), at.x(), at.y(),
                                                view->width(), view->height()));
    };
    QVERIFY(QTest::qWaitForWindowExposed(c.chat()));
    PaintWatch(view).afterSentinel(); // the window as joined, drawn
    QList<bool> drawn;
    // After the window's own handler.
    connect(&c.chat()->endpoint(), &net::PeerEndpoint::DataArrival, this,
            [&] { drawn.append(onScreen() == image(view->grab())); });
    const QList<QByteArray> lines { "bob: hello", "bob: ann, are you there?", "bob: bye",
                                    "bob: ann?" };
    for (const QByteArray &line : lines) {
        c.serverSends(line);
        QVERIFY(c.waitForTranscriptChange());
    }
    QCOMPARE(drawn, QList<bool>(lines.size(), true));
}

void tst_ClientWindow::unreachableServerIsNoticedOnce()
{
    ClientFixture c;
    QVERIFY(c.join("ann"));
    // The number is kept before the socket closes, because the peer must come back on the same
    // port: that is the only address the client sends to.
    const quint16 serverPort = c.server.port();
    const QString notice = QStringLiteral("\r\nConnection to host lost!\r\n");

    c.server.close(); // the server goes away: nothing listens at its port
    // Sending to a port where nobody listens makes the system report it as unreachable. That
    // report is how the client learns of the loss, so it takes a send to notice it.
    QTest::keyClicks(c.message(), "anyone?");
    QTest::mouseClick(c.sendButton(), Qt::LeftButton);
    QTRY_VERIFY(c.chat()->transcript().text().endsWith(notice));
    QVERIFY(c.sendButton()->isEnabled()); // still joined

    QTest::keyClicks(c.message(), "still nobody");
    QTest::mouseClick(c.sendButton(), Qt::LeftButton);

    // Once the server is heard from again, the next loss is told again. The system's report on
    // "still nobody" is read before the server's line, so the line shows it was told no more.
    QVERIFY(c.server.rebind(serverPort));
    c.serverSends("hello again");
    QTRY_VERIFY(c.chat()->transcript().text().endsWith(QStringLiteral("hello again\r\n")));
    // Two lines were lost but one notice stands, so the second loss in a row was not told.
    QCOMPARE(c.chat()->transcript().text().count(notice), 1);
    c.server.close();
    QTest::keyClicks(c.message(), "gone again?");
    QTest::mouseClick(c.sendButton(), Qt::LeftButton);
    // Hearing from the server has armed the notice again, so this loss adds a second one.
    QTRY_COMPARE(c.chat()->transcript().text().count(notice), 2);
}

// Widgets need a full QApplication, which this macro creates before the tests run.
QTEST_MAIN(tst_ClientWindow)
#include "tst_clientwindow.moc"
