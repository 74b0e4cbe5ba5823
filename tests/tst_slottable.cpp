/*
 * Exercises the slot table through Clients alone: slots are filled by number, then looked up by
 * address, port or name, and a lookup that finds nothing gives 0. Each test function makes its own
 * ManualClock and Clients, so neither slots nor time carry over to the next, nor from one data row
 * to another. Stamps are compared with exact times, which works because the clock is set by hand.
 */
#include "fakeport.h"
#include "manualclock.h"
#include "slottable.h"

#include <QTest>

using relayhall::Clients;

class tst_SlotTable : public QObject
{
    Q_OBJECT
private slots:
    void freeSlotIsTheLowestAndNeverSixteen();
    void duplicatesStampOnlyTheLowerSlot();
    void clearedAndUnusedSlotsAreNotFound();
    void farewellLookupNeedsAddressPortAndName_data();
    void farewellLookupNeedsAddressPortAndName();
    void fillStampAndAddress();
};

void tst_SlotTable::freeSlotIsTheLowestAndNeverSixteen()
{
    ManualClock clock;
    Clients clients(clock);
    QCOMPARE(clients.FindFreeSlot(), 1);
    for (int n = 1; n <= 3; ++n)
        clients.FillSlot(n, at("10.0.0.1", 9000 + n), "u");
    clients.ClearSlot(2);
    // Slot 2 lies between the used slots 1 and 3 and is offered ahead of 4: the lowest gap wins,
    // not the slot after the last one filled.
    QCOMPARE(clients.FindFreeSlot(), 2);

    // Fills 1 and 3 over again while they are in use and closes the gap at 2, so that 1 to 15 are
    // all taken.
    for (int n = 1; n <= 15; ++n)
        clients.FillSlot(n, at("10.0.0.1", 9000 + n), "u");
    QCOMPARE(clients.FindFreeSlot(), 0); // slot 16 is empty but never offered
    QVERIFY(!clients[16].IsUsed());
}

void tst_SlotTable::duplicatesStampOnlyTheLowerSlot()
{
    ManualClock clock;
    Clients clients(clock);
    clients.FillSlot(4, at("10.0.0.1", 9001), "ann");
    clients.FillSlot(7, at("10.0.0.1", 9001), "ann");
    // Both slots were filled at 10:00. The clock must move before StampSlot, or the stamped slot 4
    // could not be told from slot 7.
    clock.setTime(QTime(11, 30));
    const int sender = clients.FindSlotByAddress(at("10.0.0.1", 9001).address, 9001);
    QCOMPARE(sender, 4);
    clients.StampSlot(sender);
    QCOMPARE(clients[4].Idle().time(), QTime(11, 30));
    QCOMPARE(clients[7].Idle().time(), QTime(10, 0));
    QCOMPARE(clients.FindUsedSlotByName("ann"), 4);
}

void tst_SlotTable::clearedAndUnusedSlotsAreNotFound()
{
    ManualClock clock;
    Clients clients(clock);
    clients.FillSlot(1, at("10.0.0.1", 9001), "ann");
    clients.ClearSlot(1);
    QCOMPARE(clients.FindSlotByAddress(at("10.0.0.1", 9001).address, 9001), 0);
    QCOMPARE(clients.FindUsedSlotByName("ann"), 0);
    QCOMPARE(clients[1].MyName(), QByteArray());
    QCOMPARE(clients[1].MyPort(), 0);
    QCOMPARE(clients[1].MyIP(), QString());
    // A never-used slot has an empty name: only a search for the empty name finds it, which
    // the server never makes for an unused slot.
    QCOMPARE(clients.FindSlotByName(""), 1);
    // The same empty names are passed over here because the slots are not in use.
    QCOMPARE(clients.FindUsedSlotByName(""), 0);
}

void tst_SlotTable::farewellLookupNeedsAddressPortAndName_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("slot");
    QTest::newRow("all three match") << "10.0.0.2" << 9002 << QByteArray("bob") << 2;
    QTest::newRow("other port") << "10.0.0.2" << 9003 << QByteArray("bob") << 0;
    QTest::newRow("other address") << "10.0.0.9" << 9002 << QByteArray("bob") << 0;
    // Names match by exact bytes, so case counts: "Bob" does not find "bob".
    QTest::newRow("other name") << "10.0.0.2" << 9002 << QByteArray("Bob") << 0;
    // An empty name is a valid one in a used slot: slot 3 is found by it, together with its
    // address and port.
    QTest::newRow("empty nick") << "10.0.0.3" << 9003 << QByteArray() << 3;
}

void tst_SlotTable::farewellLookupNeedsAddressPortAndName()
{
    QFETCH(QString, address);
    QFETCH(int, port);
    QFETCH(QByteArray, name);
    QFETCH(int, slot);
    ManualClock clock;
    Clients clients(clock);
    clients.FillSlot(1, at("10.0.0.1", 9001), "ann");
    clients.FillSlot(2, at("10.0.0.2", 9002), "bob");
    clients.FillSlot(3, at("10.0.0.3", 9003), "");
    QCOMPARE(clients.FindSlotByAddressAndName(at(address, port).address, port, name), slot);
}

void tst_SlotTable::fillStampAndAddress()
{
    ManualClock clock;
    Clients clients(clock);
    clients.FillSlot(5, at("10.0.0.5", 40000), "eve"); // ports above 32767 are served too
    QVERIFY(clients[5].IsUsed());
    QCOMPARE(clients[5].Idle(), clock.now());
    // Compares the port along with the address: kept in a signed 16-bit number, 40000 would come
    // back as -25536.
    QCOMPARE(clients[5].destination(), at("10.0.0.5", 40000));
    QCOMPARE(clients[5].MyIP(), QStringLiteral("10.0.0.5"));
}

QTEST_APPLESS_MAIN(tst_SlotTable)
#include "tst_slottable.moc"
