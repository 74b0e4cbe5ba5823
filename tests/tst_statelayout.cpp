#include "fakeport.h"
#include "manualclock.h"
#include "statelayout.h"

#include <QTest>
#include <QTimeZone>
#include <QtEndian>

#include <limits>

using relayhall::Clients;
using relayhall::ServerSettings;
namespace statelayout = relayhall::statelayout;

// The state a next run takes the users over from: what is written reads back as it was, and an
// image that is not whole, or of another version, is refused without touching the table.
class tst_StateLayout : public QObject
{
    Q_OBJECT
private slots:
    void readsBackWhatWasWritten_data();
    void readsBackWhatWasWritten();
    void aSlotWrittenInPlaceIsTheWholeImagesSlot();
    void refusesAnImageItCannotTrust_data();
    void refusesAnImageItCannotTrust();
    void settingsComeFromTheCommandLineUnlessTheConsoleSetThem_data();
    void settingsComeFromTheCommandLineUnlessTheConsoleSetThem();
    void leavesOutSlotsNoUserCanHave_data();
    void leavesOutSlotsNoUserCanHave();
};

namespace {

struct SavedSlot
{
    int slot;
    protocol::Destination to;
    QByteArray nick;
    QDateTime stamp;
    bool told = false;
};
using SavedSlots = QList<SavedSlot>;
} // namespace
Q_DECLARE_METATYPE(SavedSlots)
Q_DECLARE_METATYPE(ServerSettings)
namespace {

const QDateTime Morning(QDate(2026, 3, 2), QTime(10, 0), QTimeZone::utc());

const relayhall::SettingOrigin AtTheConsole { relayhall::SettingOrigin::Console, "ann",
                                              Morning.toMSecsSinceEpoch() };

// Both settings as the console set them: the ones a reader takes.
ServerSettings fromTheConsole(bool guarded, std::optional<qint64> idleLimit)
{
    return { guarded, idleLimit, AtTheConsole, AtTheConsole };
}

void fill(Clients &clients, const SavedSlots &saved)
{
    for (const SavedSlot &s : saved) {
        clients.FillSlot(s.slot, s.to, s.nick);
        clients[s.slot].Idle(s.stamp);
        clients[s.slot].AwaitingFarewell(s.told);
    }
}

SavedSlots fullTable()
{
    SavedSlots saved;
    for (int n = 1; n <= 15; ++n)
        saved.append({ n, at("10.0.0.7", 9000 + n), "u" + QByteArray::number(n), Morning.addSecs(n),
                       n % 2 == 0 });
    return saved;
}

// An image with one field changed and its checksum made right again, so that only the change
// itself can be what the reader refuses.
QByteArray withHeaderField(QByteArray image, int at, quint32 value)
{
    qToLittleEndian(value, image.data() + at);
    qToLittleEndian(statelayout::checksum(QByteArrayView(image).first(60)), image.data() + 60);
    return image;
}

QByteArray withSlotField(QByteArray image, int slot, int at, quint32 value, bool byte = false)
{
    char *record = image.data() + statelayout::slotOffset(slot);
    if (byte)
        record[at] = char(value);
    else
        qToLittleEndian(value, record + at);
    qToLittleEndian(statelayout::checksum(QByteArrayView(record, 44)), record + 44);
    return image;
}

QByteArray flipped(QByteArray image, std::size_t at)
{
    image[qsizetype(at)] = char(image[qsizetype(at)] ^ 0x10);
    return image;
}

} // namespace

void tst_StateLayout::readsBackWhatWasWritten_data()
{
    QTest::addColumn<SavedSlots>("saved");
    QTest::addColumn<ServerSettings>("settings");
    QTest::newRow("an empty table") << SavedSlots {} << fromTheConsole(false, std::nullopt);
    QTest::newRow("a full table, every other user told to go")
        << fullTable() << fromTheConsole(true, 10);
    QTest::newRow("users in slots 2 and 15, with their server addresses")
        << SavedSlots { { 2, at("192.168.1.20", 9001, "192.168.1.1"), "ann", Morning },
                        { 15, at("10.1.2.3", 65535, "10.1.2.1"), "bob", Morning.addDays(-3) } }
        << fromTheConsole(false, 1);
    QTest::newRow("a nick that is empty, and one of every byte")
        << SavedSlots { { 1, at("10.0.0.1", 9001), "", Morning },
                        { 3, at("10.0.0.1", 9002), QByteArray("\0\r\n\xff\x80 ; _", 9), Morning } }
        << fromTheConsole(true, std::nullopt);
    QTest::newRow("the longest nick a join can carry, twice")
        << SavedSlots { { 1, at("10.0.0.1", 9001), QByteArray(65499, 'x'), Morning },
                        { 15, at("10.0.0.1", 9002), QByteArray(65499, 'y'), Morning } }
        << fromTheConsole(false, 525600);
    QTest::newRow("a user with no stamp")
        << SavedSlots { { 4, at("10.0.0.1", 9001), "ann", QDateTime() } }
        << fromTheConsole(false, std::nullopt);
}

void tst_StateLayout::readsBackWhatWasWritten()
{
    QFETCH(SavedSlots, saved);
    QFETCH(ServerSettings, settings);
    ManualClock clock;
    Clients written(clock);
    fill(written, saved);
    const QByteArray image = statelayout::image(written, settings);
    QCOMPARE(std::size_t(image.size()), statelayout::FileSize);

    Clients read(clock); // a table that held others: the image replaces them all
    fill(read, fullTable());
    ServerSettings readSettings { true, 99 };
    const statelayout::Reading reading = statelayout::read(image, read, readSettings);
    QCOMPARE(reading.outcome, statelayout::Reading::Read);
    QCOMPARE(reading.users, saved.size());
    QCOMPARE(readSettings, settings);
    for (int n = 1; n <= 15; ++n) {
        QCOMPARE(read[n].IsUsed(), written[n].IsUsed());
        QCOMPARE(read[n].MyName(), written[n].MyName());
        QCOMPARE(read[n].destination(), written[n].destination());
        QCOMPARE(read[n].Idle(), written[n].Idle());
        QCOMPARE(read[n].AwaitingFarewell(), written[n].AwaitingFarewell());
    }
}

// What a keeper of the image writes for one change, at the slot's place, leaves the image that
// a whole write of the changed table would make.
void tst_StateLayout::aSlotWrittenInPlaceIsTheWholeImagesSlot()
{
    ManualClock clock;
    Clients clients(clock);
    fill(clients, fullTable());
    QByteArray kept = statelayout::image(clients, {});
    const auto write = [&](int n) {
        const QByteArray record = statelayout::slotRecord(clients[n]);
        kept.replace(qsizetype(statelayout::slotOffset(n)), record.size(), record);
    };
    clients.ClearSlot(7);
    write(7);
    clients.FillSlot(7, at("10.0.0.9", 9100), "carol, who has a longer name");
    write(7);
    clients.ClearSlot(8);
    write(8);
    // The cleared slot's old nick is left behind its record; the reader does not look there.
    Clients read(clock);
    ServerSettings settings;
    QCOMPARE(statelayout::read(kept, read, settings).users, 14);
    QCOMPARE(read[7].MyName(), QByteArray("carol, who has a longer name"));
    QVERIFY(!read[8].IsUsed());
    QCOMPARE(read[9].MyName(), QByteArray("u9"));
}

void tst_StateLayout::refusesAnImageItCannotTrust_data()
{
    ManualClock clock;
    Clients clients(clock);
    fill(clients,
         { { 2, at("10.0.0.1", 9001), "ann", Morning },
           { 5, at("10.0.0.2", 9001), "bob", Morning } });
    const QByteArray image = statelayout::image(clients, { true, 5 });
    const std::size_t slot2 = statelayout::slotOffset(2);

    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("problem");
    const int damaged = statelayout::Reading::Damaged;
    QTest::newRow("an empty file") << QByteArray() << damaged << "not a state of this server";
    QTest::newRow("another file") << QByteArray(4096, 'a') << damaged
                                  << "not a state of this server";
    QTest::newRow("a later version")
        << withHeaderField(image, 8, 2) << int(statelayout::Reading::UnknownVersion)
        << "version 2, which this version cannot read";
    QTest::newRow("version 0") << withHeaderField(image, 8, 0)
                               << int(statelayout::Reading::UnknownVersion) << "version 0";
    QTest::newRow("a bit flipped in the header")
        << flipped(image, 33) << damaged << "header fails its check";
    QTest::newRow("slots of another size")
        << withHeaderField(image, 20, 1024) << damaged << "does not match its version";
    QTest::newRow("a flag no version sets")
        << withHeaderField(image, 28, 4) << damaged << "does not match its version";
    QTest::newRow("cut short in the last slot")
        << image.first(statelayout::ImageSize - 1) << damaged << "983388 bytes long, not 983389";
    QTest::newRow("cut short after the header")
        << image.first(statelayout::HeaderSize) << damaged << "is 64 bytes long";
    QTest::newRow("a bit flipped in a slot's address")
        << flipped(image, slot2 + 5) << damaged << "slot 2 fails its check";
    QTest::newRow("a bit flipped in a free slot")
        << flipped(image, statelayout::slotOffset(15) + 9) << damaged << "slot 15 fails";
    QTest::newRow("a bit flipped in a nick")
        << flipped(image, slot2 + statelayout::SlotHeaderSize + 1) << damaged
        << "slot 2 has a nick that fails its check";
    QTest::newRow("a nick longer than a slot holds")
        << withSlotField(image, 2, 24, 65508) << damaged << "slot 2 holds values no slot can have";
    QTest::newRow("a slot neither used nor free")
        << withSlotField(image, 5, 0, 2, true) << damaged << "slot 5 holds values";
    QTest::newRow("a torn join: the record, not its nick")
        << withSlotField(image, 2, 24, 5) << damaged << "slot 2 has a nick that fails";
}

void tst_StateLayout::refusesAnImageItCannotTrust()
{
    QFETCH(QByteArray, image);
    QFETCH(int, outcome);
    QFETCH(QString, problem);
    ManualClock clock;
    Clients clients(clock);
    clients.FillSlot(9, at("10.9.9.9", 9009), "kept");
    ServerSettings settings { false, 30 };
    const statelayout::Reading reading = statelayout::read(image, clients, settings);
    QCOMPARE(int(reading.outcome), outcome);
    QVERIFY2(reading.problem.contains(problem), qPrintable(reading.problem));
    QCOMPARE(clients[9].MyName(), QByteArray("kept"));
    QVERIFY(!clients[2].IsUsed());
    QCOMPARE(settings, (ServerSettings { false, 30 }));
}

void tst_StateLayout::settingsComeFromTheCommandLineUnlessTheConsoleSetThem_data()
{
    using relayhall::SettingOrigin;
    ManualClock clock;
    Clients clients(clock);
    fill(clients, { { 2, at("10.0.0.1", 9001), "ann", Morning } });
    const auto imageOf
        = [&](const ServerSettings &saved) { return statelayout::image(clients, saved); };
    // What the command line of this start says.
    const ServerSettings commandLine { false, 30 };
    QTest::addColumn<QByteArray>("image");
    QTest::addColumn<ServerSettings>("expected");
    QTest::addColumn<QStringList>("refused");
    QTest::newRow("an older server's image, without origins")
        << imageOf({ true, 5 }).first(statelayout::ImageSize) << commandLine << QStringList();
    QTest::newRow("both from the last start's command line")
        << imageOf({ true, 5 }) << commandLine << QStringList();
    ServerSettings guardOnly { true, 5, AtTheConsole, {} };
    QTest::newRow("the guard from the console")
        << imageOf(guardOnly) << ServerSettings { true, 30, AtTheConsole, {} } << QStringList();
    QTest::newRow("the idle limit taken away at the console")
        << imageOf(fromTheConsole(false, std::nullopt)) << fromTheConsole(false, std::nullopt)
        << QStringList();
    QTest::newRow("an idle limit of a year")
        << imageOf(fromTheConsole(false, 525600)) << fromTheConsole(false, 525600) << QStringList();
    for (const qint64 outOfRange :
         { qint64(-1), qint64(0), qint64(525601), std::numeric_limits<qint64>::max() }) {
        QTest::addRow("an idle limit of %lld", static_cast<long long>(outOfRange))
            << imageOf(fromTheConsole(true, outOfRange))
            << ServerSettings { true, 30, AtTheConsole, {} }
            << QStringList {
                   QStringLiteral("an idle limit of %1 minutes (it is 1 to 525600)").arg(outOfRange)
               };
    }
    QByteArray flippedOrigin = imageOf(fromTheConsole(true, 5));
    flippedOrigin[qsizetype(statelayout::ImageSize + 17)] ^= 1;
    QTest::newRow("origins that fail their check") << flippedOrigin << commandLine << QStringList();
    ServerSettings longName = fromTheConsole(true, 5);
    longName.guardedFrom.user = QByteArray(40, 'n');
    ServerSettings longNameRead = longName;
    longNameRead.guardedFrom.user = QByteArray(32, 'n');
    longNameRead.idleLimitFrom = AtTheConsole;
    QTest::newRow("a user name past its room, cut")
        << imageOf(longName) << longNameRead << QStringList();

    // The room's rules, an entry each after the first two, in the order of the rules' table.
    ServerSettings rules = commandLine;
    rules.rules.membersOnly = true;
    rules.rulesFrom[0] = AtTheConsole;
    rules.rules.floodLimit = 10000;
    rules.rulesFrom[3] = AtTheConsole;
    ServerSettings rulesAndOthers = rules;
    rulesAndOthers.rules.namesOwned = true; // the last start's command line: not kept
    QTest::newRow("rules from the console") << imageOf(rulesAndOthers) << rules << QStringList();
    const auto withRuleEntries
        = [](QByteArray image, quint32 entries, int rule, qint32 value, quint8 source) {
              char *origins = image.data() + statelayout::ImageSize;
              qToLittleEndian(entries, origins + 8);
              char *entry = origins + 16 + (2 + rule) * statelayout::OriginEntrySize;
              entry[0] = char(source);
              qToLittleEndian(value, entry + 4);
              qToLittleEndian(
                  statelayout::checksum(QByteArrayView(origins, statelayout::OriginsSize - 4)),
                  origins + statelayout::OriginsSize - 4);
              return image;
          };
    const quint32 entries = 2 + relayhall::RoomRuleCount;
    ServerSettings floodKept = commandLine;
    floodKept.rules.floodLimit = 10000;
    floodKept.rulesFrom[3] = AtTheConsole;
    for (const auto &[rule, value] :
         { std::pair { 0, 2 }, std::pair { 0, -1 }, std::pair { 3, 10001 }, std::pair { 3, -5 } }) {
        ServerSettings read = rules;
        read.rules.membersOnly = rule == 0 ? false : read.rules.membersOnly;
        read.rulesFrom[std::size_t(rule)] = rule == 0 ? SettingOrigin {} : read.rulesFrom[3];
        if (rule == 3) {
            read.rules.floodLimit = 0;
            read.rulesFrom[3] = {};
        }
        QTest::addRow("the rule %s at %d", relayhall::RoomRuleFields[rule].name, value)
            << withRuleEntries(imageOf(rules), entries, rule, value, SettingOrigin::Console) << read
            << QStringList { QStringLiteral("the rule %1 at %2 (it is 0 to %3)")
                                 .arg(QLatin1StringView(relayhall::RoomRuleFields[rule].name))
                                 .arg(value)
                                 .arg(relayhall::RoomRuleFields[rule].most) };
    }
    QTest::newRow("an older server's origins: the guard and the idle limit alone")
        << withRuleEntries(imageOf(rules), 2, 0, 1, SettingOrigin::Console) << commandLine
        << QStringList();
    // A newer server's rule past those this one knows: left to it.
    QTest::newRow("a newer server's rule") << withRuleEntries(
        imageOf(rules), entries + 1, relayhall::RoomRuleCount, 5, SettingOrigin::Console)
                                           << rules << QStringList();
}

// The users are the state's; a setting is the command line's at every start, but where the
// console changed it, and a value no command line could give is left out, said.
void tst_StateLayout::settingsComeFromTheCommandLineUnlessTheConsoleSetThem()
{
    QFETCH(QByteArray, image);
    QFETCH(ServerSettings, expected);
    QFETCH(QStringList, refused);
    ManualClock clock;
    Clients clients(clock);
    ServerSettings settings { false, 30 };
    const statelayout::Reading reading = statelayout::read(image, clients, settings);
    QCOMPARE(reading.outcome, statelayout::Reading::Read);
    QCOMPARE(reading.users, 1);
    QCOMPARE(settings, expected);
    QCOMPARE(reading.refusedSettings, refused);
}

void tst_StateLayout::leavesOutSlotsNoUserCanHave_data()
{
    QTest::addColumn<SavedSlots>("saved");
    QTest::addColumn<QList<QByteArray>>("restored"); // the nicks in slots 1 to 3
    QTest::addColumn<QString>("logged");
    const SavedSlot ann { 1, at("10.0.0.1", 9001), "ann", Morning };
    const auto second = [&](protocol::Destination to, const QByteArray &nick) {
        return SavedSlots { ann, { 2, to, nick, Morning } };
    };
    QTest::newRow("the broadcast address")
        << second(at("255.255.255.255", 9002), "bob") << QList<QByteArray> { "ann", "-", "-" }
        << "slot 2 (255.255.255.255:9002): no user's address";
    QTest::newRow("a multicast address")
        << second(at("224.0.0.251", 5353), "bob") << QList<QByteArray> { "ann", "-", "-" }
        << "slot 2 (224.0.0.251:5353): no user's address";
    QTest::newRow("0.0.0.0") << second(at("0.0.0.0", 9002), "bob")
                             << QList<QByteArray> { "ann", "-", "-" } << "no user's address";
    QTest::newRow("port 0") << second(at("10.0.0.2", 0), "bob")
                            << QList<QByteArray> { "ann", "-", "-" }
                            << "slot 2 (10.0.0.2:0): no user's address";
    QTest::newRow("the same user in two slots")
        << second(at("10.0.0.1", 9001), "ann") << QList<QByteArray> { "ann", "-", "-" }
        << "slot 2 (10.0.0.1:9001): the same user as slot 1";
    // Two programs behind one address and port can only be one user, but two names there are
    // what an earlier run let join: both are kept.
    QTest::newRow("the same address and port, another nick")
        << second(at("10.0.0.1", 9001), "bob") << QList<QByteArray> { "ann", "bob", "-" }
        << QString();
    QTest::newRow("the loopback, a last port")
        << second(at("127.0.0.1", 65535), "bob") << QList<QByteArray> { "ann", "bob", "-" }
        << QString();
}

void tst_StateLayout::leavesOutSlotsNoUserCanHave()
{
    QFETCH(SavedSlots, saved);
    QFETCH(QList<QByteArray>, restored);
    QFETCH(QString, logged);
    ManualClock clock;
    Clients written(clock);
    for (const SavedSlot &s : saved) { // as a damaged or hostile writer would: past FillSlot
        written[s.slot].IsUsed(true);
        written[s.slot].destination(s.to);
        written[s.slot].MyName(s.nick);
        written[s.slot].Idle(s.stamp);
    }
    Clients read(clock);
    ServerSettings settings;
    const statelayout::Reading reading
        = statelayout::read(statelayout::image(written, {}), read, settings);
    QCOMPARE(reading.outcome, statelayout::Reading::Read);
    QList<QByteArray> nicks;
    for (int n = 1; n <= 3; ++n)
        nicks.append(read[n].IsUsed() ? read[n].MyName() : QByteArray("-"));
    QCOMPARE(nicks, restored);
    QCOMPARE(reading.users, int(restored.count() - restored.count("-")));
    QCOMPARE(reading.skipped.isEmpty(), logged.isEmpty());
    if (!logged.isEmpty())
        QVERIFY2(reading.skipped.first().contains(logged), qPrintable(reading.skipped.first()));
}

QTEST_GUILESS_MAIN(tst_StateLayout)
#include "tst_statelayout.moc"
