#include "fakeport.h"
#include "manualclock.h"
#include "statelayout.h"

#include <QTest>
#include <QTimeZone>
#include <QtEndian>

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
    QTest::newRow("an empty table") << SavedSlots {} << ServerSettings {};
    QTest::newRow("a full table, every other user told to go")
        << fullTable() << ServerSettings { true, 10 };
    QTest::newRow("users in slots 2 and 15, with their server addresses")
        << SavedSlots { { 2, at("192.168.1.20", 9001, "192.168.1.1"), "ann", Morning },
                        { 15, at("10.1.2.3", 65535, "10.1.2.1"), "bob", Morning.addDays(-3) } }
        << ServerSettings { false, 0 };
    QTest::newRow("a nick that is empty, and one of every byte")
        << SavedSlots { { 1, at("10.0.0.1", 9001), "", Morning },
                        { 3, at("10.0.0.1", 9002), QByteArray("\0\r\n\xff\x80 ; _", 9), Morning } }
        << ServerSettings { true, std::nullopt };
    QTest::newRow("the longest nick a join can carry, twice")
        << SavedSlots { { 1, at("10.0.0.1", 9001), QByteArray(65499, 'x'), Morning },
                        { 15, at("10.0.0.1", 9002), QByteArray(65499, 'y'), Morning } }
        << ServerSettings { false, 525600 };
    QTest::newRow("a user with no stamp")
        << SavedSlots { { 4, at("10.0.0.1", 9001), "ann", QDateTime() } } << ServerSettings {};
}

void tst_StateLayout::readsBackWhatWasWritten()
{
    QFETCH(SavedSlots, saved);
    QFETCH(ServerSettings, settings);
    ManualClock clock;
    Clients written(clock);
    fill(written, saved);
    const QByteArray image = statelayout::image(written, settings);
    QCOMPARE(std::size_t(image.size()), statelayout::ImageSize);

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
        << image.first(image.size() - 1) << damaged << "983388 bytes long, not 983389";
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

QTEST_GUILESS_MAIN(tst_StateLayout)
#include "tst_statelayout.moc"
