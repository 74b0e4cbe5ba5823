#include "classify.h"
#include "codepage.h"
#include "datagrams.h"
#include "literals.h"

#include <QTest>

#include <numeric>

using namespace protocol;

class tst_Protocol : public QObject
{
    Q_OBJECT
private slots:
    void everyByteSurvivesDecodeThenEncode();
    void codePageCharacters_data();
    void codePageCharacters();
    void decodeIntoUsedText_data();
    void decodeIntoUsedText();

    void serverClassification_data();
    void serverClassification();
    void clientClassification_data();
    void clientClassification();

    void builders_data();
    void builders();
    void rosterFitsOneDatagram_data();
    void rosterFitsOneDatagram();
    void madeOfSpaces_data();
    void madeOfSpaces();
};

// The round trip can succeed only if the 256 bytes decode to distinct characters: were two bytes
// to share one, encode() could give back just one of them. This includes the bytes that the code
// page leaves undefined.
void tst_Protocol::everyByteSurvivesDecodeThenEncode()
{
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    const QString text = decode(all);
    QCOMPARE(text.size(), 256); // one character per byte
    QCOMPARE(encode(text), all);
}

void tst_Protocol::codePageCharacters_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ascii") << QStringLiteral("ann: hi\r\n") << QByteArray("ann: hi\r\n");
    QTest::newRow("euro") << QStringLiteral("\u20AC") << QByteArray("\x80");
    QTest::newRow("latin-1 letters") << QStringLiteral("\u00E9\u00FF") << QByteArray("\xE9\xFF");
    // A hex escape runs on as long as hex digits follow. The x between the quotes ends the first
    // one; a letter from a to f there would become part of it.
    QTest::newRow("curly quotes") << QStringLiteral("\u201Cx\u201D") << QByteArray("\x93x\x94");
    QTest::newRow("undefined 0x81 keeps its value")
        << QStringLiteral("\u0081") << QByteArray("\x81");
    QTest::newRow("not in the code page") << QStringLiteral("a\u4E2Db") << QByteArray("a?b");
    // Byte 0x80 is the euro sign in this code page, so U+0080 has no byte of its own. Passing it
    // through as 0x80 would turn it into a euro at the reader, hence the question mark.
    QTest::newRow("C1 control that 1252 redefines") << QStringLiteral("\u0080") << QByteArray("?");
    QTest::newRow("beyond the basic plane is one ?")
        << QStringLiteral("x\U0001F600y") << QByteArray("x?y");
    // The size is given because QByteArray("\0") would stop at the terminator and be empty.
    QTest::newRow("NUL") << QString(QChar(0)) << QByteArray(1, '\0');
}

void tst_Protocol::codePageCharacters()
{
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(encode(text), bytes);
}

// The log decodes every line into the same text: nothing of the last line may stay, and a byte
// from 0x80 to 0x9F is found wherever it sits, among the bytes looked at eight at a time or in the
// few after them.
void tst_Protocol::decodeIntoUsedText_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("ascii") << QByteArray("ann: hi") << QStringLiteral("ann: hi");
    QTest::newRow("empty") << QByteArray("") << QString();
    QTest::newRow("first of eight") << QByteArray("\x93"
                                                  "bcdefghij")
                                    << QStringLiteral("\u201Cbcdefghij");
    QTest::newRow("last of eight") << QByteArray("abcdefg\x94") << QStringLiteral("abcdefg\u201D");
    QTest::newRow("after the eights")
        << QByteArray("abcdefghijklmnop\x80") << QStringLiteral("abcdefghijklmnop\u20AC");
    QTest::newRow("latin-1 only") << QByteArray("caf\xE9") << QStringLiteral("caf\u00E9");
}

void tst_Protocol::decodeIntoUsedText()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, text);
    QString decoded = QStringLiteral("an earlier, longer line \u20AC\u20AC\u20AC");
    decodeInto(decoded, bytes);
    QCOMPARE(decoded, text);
    QCOMPARE(decode(bytes), text);
}

void tst_Protocol::serverClassification_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QByteArray>("name");
    // The kinds travel through the table as int and are cast back to ServerKind for the
    // comparison.
    const int farewell = int(ServerKind::Farewell), join = int(ServerKind::Join),
              drop = int(ServerKind::Drop), color = int(ServerKind::Color),
              order = int(ServerKind::ServerOrder), relay = int(ServerKind::Relay);
    QTest::newRow("farewell") << QByteArray("Bye_ann") << farewell << QByteArray("ann");
    QTest::newRow("farewell, empty nick") << QByteArray("Bye_") << farewell << QByteArray();
    QTest::newRow("join") << QByteArray("Connect_ann") << join << QByteArray("ann");
    QTest::newRow("join, empty nick") << QByteArray("Connect_") << join << QByteArray();
    QTest::newRow("join with line break")
        << QByteArray("Connect_a\r\n") << join << QByteArray("a\r\n");
    // The name is cut after "Drop", not after "Drop_", so it keeps the underscore: "Drop_bob"
    // gives "_bob". Farewells and joins are cut after theirs, and a colour command gives no name.
    QTest::newRow("drop names from the underscore")
        << QByteArray("Drop_bob") << drop << QByteArray("_bob");
    QTest::newRow("drop alone") << QByteArray("Drop_") << drop << QByteArray("_");
    QTest::newRow("color") << QByteArray("Color_bob") << color << QByteArray();
    QTest::newRow("close order") << QByteArray("Close_") << order << QByteArray();
    // The close order must be the whole text, so two more bytes make it an ordinary line to relay.
    // "User_" is matched as a prefix instead, whatever follows it.
    QTest::newRow("close order and a line break")
        << QByteArray("Close_\r\n") << relay << QByteArray();
    QTest::newRow("close order in capitals") << QByteArray("CLOSE_") << relay << QByteArray();
    QTest::newRow("roster") << QByteArray("User_a;b;") << order << QByteArray();
    QTest::newRow("roster prefix alone") << QByteArray("User_") << order << QByteArray();
    // The prefix decides before anything looks for a nick and a colon, so this line counts as a
    // server order and not as chat.
    QTest::newRow("chat line of a nick User_x")
        << QByteArray("User_x: hi") << order << QByteArray();
    QTest::newRow("chat line") << QByteArray("ann: hi") << relay << QByteArray();
    QTest::newRow("capitals are not a farewell") << QByteArray("BYE_ann") << relay << QByteArray();
    // A text shorter than a prefix must fall through to Relay, without a match on the part that is
    // there.
    QTest::newRow("too short for Connect_") << QByteArray("Connect") << relay << QByteArray();
    QTest::newRow("too short for Bye_") << QByteArray("Bye") << relay << QByteArray();
    QTest::newRow("empty") << QByteArray() << relay << QByteArray();
    // Only the first prefix is taken off; the rest is the name as it stands, even when it looks
    // like another command.
    QTest::newRow("farewell wins over later prefixes")
        << QByteArray("Bye_Connect_x") << farewell << QByteArray("Connect_x");
}

void tst_Protocol::serverClassification()
{
    QFETCH(QByteArray, text);
    QFETCH(int, kind);
    QFETCH(QByteArray, name);
    const ServerDatagram got = classifyAtServer(text);
    QCOMPARE(got.kind, ServerKind(kind));
    QCOMPARE(got.name.toByteArray(), name);
}

// The same text can sort differently for two users, as drop and colour commands are compared with
// the client's own nick. What is not an order for this client falls to Show.
void tst_Protocol::clientClassification_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QByteArray>("nick");
    QTest::addColumn<int>("kind");
    const int drop = int(ClientKind::Drop), close = int(ClientKind::Close),
              color = int(ClientKind::Color), roster = int(ClientKind::Roster),
              show = int(ClientKind::Show);
    QTest::newRow("drop me") << QByteArray("Drop_ann") << QByteArray("ann") << drop;
    QTest::newRow("drop me with a line break")
        << QByteArray("Drop_ann\r\n") << QByteArray("ann") << show;
    QTest::newRow("drop in other case") << QByteArray("drop_ann") << QByteArray("ann") << show;
    QTest::newRow("drop another") << QByteArray("Drop_bob") << QByteArray("ann") << show;
    // "Drop_anna" begins with "Drop_ann", so a prefix test would drop ann as well. The whole text
    // has to match.
    QTest::newRow("drop a longer nick") << QByteArray("Drop_anna") << QByteArray("ann") << show;
    QTest::newRow("close") << QByteArray("Close_") << QByteArray("ann") << close;
    QTest::newRow("close and a space") << QByteArray("Close_ ") << QByteArray("ann") << show;
    QTest::newRow("close and a line break")
        << QByteArray("Close_\r\n") << QByteArray("ann") << show;
    QTest::newRow("color me") << QByteArray("Color_ann") << QByteArray("ann") << color;
    // With an empty nick the command for this client is the bare prefix, so "Drop_" alone is
    // addressed to it.
    QTest::newRow("empty nick, Drop_") << QByteArray("Drop_") << QByteArray() << drop;
    QTest::newRow("empty nick, Color_") << QByteArray("Color_") << QByteArray() << color;
    QTest::newRow("roster") << QByteArray("User_ann;") << QByteArray("ann") << roster;
    QTest::newRow("roster alone") << QByteArray("User_") << QByteArray("ann") << roster;
    QTest::newRow("roster in small letters")
        << QByteArray("user_ann;") << QByteArray("ann") << show;
    QTest::newRow("too short for User_") << QByteArray("User") << QByteArray("ann") << show;
    // As at the server, "User_" at the start is enough: this chat line is taken for a roster.
    QTest::newRow("a nick named User_x chatting")
        << QByteArray("User_x: hi") << QByteArray("ann") << roster;
    QTest::newRow("chat line") << QByteArray("bob: hi") << QByteArray("ann") << show;
}

void tst_Protocol::clientClassification()
{
    QFETCH(QByteArray, text);
    QFETCH(QByteArray, nick);
    QFETCH(int, kind);
    QCOMPARE(classifyAtClient(text, nick), ClientKind(kind));
}

// The builders run here, while the table is filled; builders() only compares the stored results.
void tst_Protocol::builders_data()
{
    QTest::addColumn<QByteArray>("built");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("join") << joinRequest("ann") << QByteArray("Connect_ann");
    QTest::newRow("join, empty nick") << joinRequest("") << QByteArray("Connect_");
    // The line break comes from the typed text. chatLine() passes it on and adds none, as "hi"
    // further down shows for outgoingLine().
    QTest::newRow("chat") << chatLine("ann", "hi\r\n") << QByteArray("ann: hi\r\n");
    QTest::newRow("farewell") << farewell("ann") << QByteArray("Bye_ann");
    QTest::newRow("leave") << leaveNotice("ann") << QByteArray("ann has left the chat");
    QTest::newRow("announce") << joinAnnouncement("ann", 3)
                              << QByteArray("Connected ann as User#3");
    // An empty nick leaves both blanks around it, so two stand in a row.
    QTest::newRow("announce 15") << joinAnnouncement("", 15) << QByteArray("Connected  as User#15");
    QTest::newRow("refusal") << refusal()
                             << QByteArray("Could not allow you to connect.  Too many users.");
    QTest::newRow("close") << closeOrder() << QByteArray("Close_");
    // Each nick is followed by a semicolon, the last one too, which leaves the bare prefix for an
    // empty list.
    QTest::newRow("roster") << roster({ "ann", "bob" }) << QByteArray("User_ann;bob;");
    QTest::newRow("empty roster") << roster({}) << QByteArray("User_");
    QTest::newRow("intercept drop") << interceptedCommand("Drop_bob")
                                    << QByteArray("Nimbalo Server Intercepted 'Drop_bob' command!");
    QTest::newRow("intercept color")
        << interceptedColor("Color_bob")
        << QByteArray("Nimbalo Server Intercepted 'Color_bob' & command!");
    QTest::newRow("line as a chat line") << outgoingLine("ann", "hi") << QByteArray("ann: hi");
    // A line starting with exactly "Drop_" or "Color_" goes out without the nick in front. Case
    // and underscore both count, so "drop_x" and "Dropx" below become chat lines.
    QTest::newRow("Drop_ goes out as typed")
        << outgoingLine("ann", "Drop_x") << QByteArray("Drop_x");
    QTest::newRow("Color_ alone goes out as typed")
        << outgoingLine("ann", "Color_") << QByteArray("Color_");
    QTest::newRow("drop_ in small letters")
        << outgoingLine("ann", "drop_x") << QByteArray("ann: drop_x");
    QTest::newRow("Dropx") << outgoingLine("ann", "Dropx") << QByteArray("ann: Dropx");
    QTest::newRow("empty line") << outgoingLine("ann", "") << QByteArray("ann: ");
}

void tst_Protocol::builders()
{
    QFETCH(QByteArray, built);
    QFETCH(QByteArray, expected);
    QCOMPARE(built, expected);
}

// When the roster is too large, the longest nick is left out and the others keep their order. The
// listed column holds the indexes of the nicks that must remain.
void tst_Protocol::rosterFitsOneDatagram_data()
{
    QTest::addColumn<QList<QByteArray>>("nicks");
    QTest::addColumn<QList<int>>("listed");
    const auto nick = [](qsizetype size) { return QByteArray(size, 'n'); };
    // "User_" + nick + ";" is 65507 bytes, the largest datagram, for a nick of 65501.
    QTest::newRow("a nick that just fits") << QList<QByteArray> { nick(65501) } << QList<int> { 0 };
    // One byte more makes 65508, so the nick is left out and "User_" goes alone.
    QTest::newRow("a nick one byte too long") << QList<QByteArray> { nick(65502) } << QList<int> {};
    // All three need 5 + 4 + 65496 + 4 = 65509 bytes. Filling in order would keep the long nick
    // and lose bob; the long one has to go instead.
    QTest::newRow("a long nick among short ones")
        << QList<QByteArray> { "ann", nick(65495), "bob" } << QList<int> { 0, 2 };
    // 5 + 65494 + 4 + 4 is 65507, exactly the limit, so nobody is left out.
    QTest::newRow("a long nick that fits with the others")
        << QList<QByteArray> { nick(65493), "ann", "bob" } << QList<int> { 0, 1, 2 };
    // Fifteen entries of 4401 bytes and the prefix make 66020, fourteen make 61619. Among equally
    // long nicks the last one goes.
    QList<QByteArray> equal(15, nick(4400));
    QList<int> allButLast(14);
    std::iota(allButLast.begin(), allButLast.end(), 0);
    QTest::newRow("fifteen long nicks") << equal << allButLast;
    // Fourteen entries of 4367 bytes, one of 4371 and the prefix make 65514, seven too many.
    // Leaving out the last would also fit, so this row shows that length decides before position.
    QList<QByteArray> oneLonger(15, nick(4366));
    oneLonger[3] = nick(4370);
    QList<int> allButFourth { 0, 1, 2 };
    for (int i = 4; i < 15; ++i)
        allButFourth.append(i);
    QTest::newRow("fifteen long nicks, the fourth longest") << oneLonger << allButFourth;
}

void tst_Protocol::rosterFitsOneDatagram()
{
    QFETCH(QList<QByteArray>, nicks);
    QFETCH(QList<int>, listed);
    QByteArray expected = "User_";
    for (const int i : listed)
        expected += nicks[i] + ';';
    const QByteArray built = roster(nicks);
    // The sizes are compared first, so that a failure names two lengths before it comes to
    // contents of some 64 kB.
    QCOMPARE(built.size(), expected.size());
    QCOMPARE(built, expected);
    // Checks the limit on its own, in case a row's expected list is itself too large.
    QVERIFY(built.size() <= protocol::MaxDatagramSize);
}

void tst_Protocol::madeOfSpaces_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("spaces");
    // No byte of an empty text is anything but a space, so it counts as made of spaces.
    QTest::newRow("empty") << QByteArray() << true;
    QTest::newRow("spaces") << QByteArray("   ") << true;
    QTest::newRow("a letter among them") << QByteArray(" a ") << false;
    // Only the space character counts, unlike isspace(), which also takes tabs and line breaks.
    QTest::newRow("a tab is no space") << QByteArray("\t") << false;
    QTest::newRow("nor a line break") << QByteArray(" \r\n") << false;
}

void tst_Protocol::madeOfSpaces()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, spaces);
    QCOMPARE(protocol::isMadeOfSpaces(text), spaces);
}

// No application object is created, so a test added here cannot count on an event loop.
QTEST_APPLESS_MAIN(tst_Protocol)
#include "tst_protocol.moc"
