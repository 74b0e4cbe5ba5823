// Feeds the reader of the saved state images that a real one was made from and then changed:
// bytes written over the header, a slot's record or a nick, the file cut short, and, when the
// step asks, the checksums made right again so that the checks behind them are reached. What
// the reader takes must write out to an image that reads back the same; what it refuses must
// leave the table as it was.

#include "fuzzinput.h"
#include "serverfuzzing.h"
#include "statelayout.h"

#include <QtEndian>

namespace statelayout = relayhall::statelayout;

namespace {

// Control byte: bit 7 asks for right checksums; 0x7F cuts the image; otherwise the low bits
// pick the place: 0 the header, 1 to 15 a slot's record, 16 to 30 a slot's nick.
constexpr uint8_t MendChecksums = 0x80;
constexpr uint8_t Cut = 0x7F;

void mendChecksums(QByteArray &image)
{
    if (image.size() >= qsizetype(statelayout::HeaderSize)) {
        qToLittleEndian(statelayout::checksum(QByteArrayView(image).first(60)), image.data() + 60);
    }
    for (int n = 1; n <= protocol::UserSlots; ++n) {
        const std::size_t at = statelayout::slotOffset(n);
        if (image.size() < qsizetype(at + statelayout::SlotRecordSize))
            return;
        char *record = image.data() + at;
        const quint32 length = qFromLittleEndian<quint32>(record + 24);
        if (length <= statelayout::NickCapacity) {
            qToLittleEndian(statelayout::checksum(QByteArrayView(
                                record + statelayout::SlotHeaderSize, qsizetype(length))),
                            record + 28);
        }
        qToLittleEndian(statelayout::checksum(QByteArrayView(record, 44)), record + 44);
    }
}

bool sameSlots(const relayhall::Clients &a, const relayhall::Clients &b)
{
    for (int n = 1; n <= protocol::UserSlots; ++n) {
        if (a[n].IsUsed() != b[n].IsUsed() || a[n].MyName() != b[n].MyName()
            || !(a[n].destination() == b[n].destination()) || a[n].Idle() != b[n].Idle()
            || a[n].AwaitingFarewell() != b[n].AwaitingFarewell())
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, std::size_t size)
{
    SteppedClock clock;
    relayhall::Clients original(clock);
    original.FillSlot(1, { 0x0A000001, 9001, 0 }, "ann");
    original.FillSlot(4, { 0x0A000002, 40000, 0x0A0000FE }, "bob");
    QByteArray image = statelayout::image(original, { true, 5 });

    FuzzInput input(data, size);
    uint8_t control = 0;
    QByteArray payload;
    while (input.next(control, payload)) {
        const uint8_t place = control & 0x7F;
        if (place == Cut) {
            const std::size_t keep = payload.size() >= 3
                ? (quint8(payload[0]) | quint8(payload[1]) << 8 | quint8(payload[2]) << 16)
                : 0;
            image.truncate(qsizetype(std::min<std::size_t>(keep, std::size_t(image.size()))));
        } else if (!payload.isEmpty()) {
            const int slot = place % 31;
            std::size_t at = 0;
            if (slot >= 16)
                at = statelayout::slotOffset(slot - 15) + statelayout::SlotHeaderSize;
            else if (slot >= 1)
                at = statelayout::slotOffset(slot);
            at += quint8(payload[0]);
            for (qsizetype i = 1; i < payload.size() && at < std::size_t(image.size()); ++i)
                image[qsizetype(at++)] = payload[i];
        }
        if (control & MendChecksums)
            mendChecksums(image);
    }

    relayhall::Clients read = original;
    relayhall::ServerSettings settings;
    const statelayout::Reading reading = statelayout::read(image, read, settings);
    if (reading.outcome != statelayout::Reading::Read) {
        check(!reading.problem.isEmpty(), "a refusal says why");
        check(sameSlots(read, original), "a refusal leaves the table as it was");
        return 0;
    }
    int used = 0;
    for (int n = 1; n <= protocol::UserSlots; ++n)
        used += read[n].IsUsed() ? 1 : 0;
    check(used == reading.users, "the users counted are the slots used");
    relayhall::Clients again(clock);
    relayhall::ServerSettings settingsAgain;
    const statelayout::Reading second
        = statelayout::read(statelayout::image(read, settings), again, settingsAgain);
    check(second.outcome == statelayout::Reading::Read, "what was read writes a readable image");
    check(sameSlots(read, again) && settings == settingsAgain, "and reads back the same");
    return 0;
}
