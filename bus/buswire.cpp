#include "buswire.h"

#include <QtEndian>

namespace bus::wire {

namespace {

constexpr char LittleEndian = 'l';
constexpr char BigEndian = 'B';
constexpr char ProtocolVersion = 1;

// Header field codes and their types.
enum Field : char {
    Path = 1,
    Interface = 2,
    Member = 3,
    ReplySerial = 5,
    Destination = 6,
    Signature = 8
};

class Writer
{
public:
    void byte(char value) { m_bytes.append(value); }
    void align(qsizetype boundary)
    {
        while (m_bytes.size() % boundary != 0)
            m_bytes.append('\0');
    }
    void u32(quint32 value)
    {
        align(4);
        char raw[4];
        qToLittleEndian(value, raw);
        m_bytes.append(raw, 4);
    }
    void setU32(qsizetype at, quint32 value) { qToLittleEndian(value, m_bytes.data() + at); }
    void string(const QByteArray &value)
    {
        u32(quint32(value.size()));
        m_bytes.append(value).append('\0');
    }
    void signature(const QByteArray &value)
    {
        byte(char(value.size()));
        m_bytes.append(value).append('\0');
    }
    // One header field: a struct of its code and a variant.
    void field(Field code, char type, const QByteArray &value)
    {
        align(8);
        byte(code);
        signature(QByteArray(1, type));
        if (type == 'g')
            signature(value);
        else
            string(value);
    }
    void field(Field code, quint32 value)
    {
        align(8);
        byte(code);
        signature("u");
        u32(value);
    }
    qsizetype size() const { return m_bytes.size(); }
    QByteArray take() { return std::move(m_bytes); }

private:
    QByteArray m_bytes;
};

// The header up to its fields; returns where the fields' length goes.
qsizetype begin(Writer &w, Kind kind, quint32 serial)
{
    w.byte(LittleEndian);
    w.byte(char(kind));
    w.byte(0); // flags
    w.byte(ProtocolVersion);
    w.u32(0); // the body's length, set at the end
    w.u32(serial);
    const qsizetype fieldsLength = w.size();
    w.u32(0);
    return fieldsLength;
}

} // namespace

QByteArray methodCall(quint32 serial, const Call &call)
{
    Writer w;
    const qsizetype fieldsLength = begin(w, Kind::MethodCall, serial);
    const qsizetype fieldsStart = w.size();
    w.field(Path, 'o', call.path);
    w.field(Destination, 's', call.destination);
    w.field(Interface, 's', call.interface);
    w.field(Member, 's', call.member);
    w.setU32(fieldsLength, quint32(w.size() - fieldsStart));
    w.align(8);
    return w.take();
}

QByteArray methodReturn(quint32 serial, quint32 replySerial, const QByteArray &destination,
                        const QByteArray &value)
{
    Writer w;
    const qsizetype fieldsLength = begin(w, Kind::MethodReturn, serial);
    const qsizetype fieldsStart = w.size();
    w.field(ReplySerial, replySerial);
    w.field(Destination, 's', destination);
    w.field(Signature, 'g', "s");
    w.setU32(fieldsLength, quint32(w.size() - fieldsStart));
    w.align(8);
    const qsizetype bodyStart = w.size();
    w.string(value);
    w.setU32(4, quint32(w.size() - bodyStart));
    return w.take();
}

std::optional<Header> header(QByteArrayView fixed, qsizetype limit)
{
    if (fixed.size() < FixedHeader || fixed[3] != ProtocolVersion)
        return std::nullopt;
    const auto u32 = [&](qsizetype at) {
        return fixed[0] == LittleEndian ? qFromLittleEndian<quint32>(fixed.data() + at)
                                        : qFromBigEndian<quint32>(fixed.data() + at);
    };
    if (fixed[0] != LittleEndian && fixed[0] != BigEndian)
        return std::nullopt;
    const char kind = fixed[1];
    if (kind < char(Kind::MethodCall) || kind > char(Kind::Signal))
        return std::nullopt;
    const quint64 body = u32(4);
    const quint64 fields = u32(12);
    // The fields end on an 8-byte boundary, where the body begins.
    const quint64 size = ((quint64(FixedHeader) + fields + 7) & ~quint64(7)) + body;
    if (size > quint64(limit))
        return std::nullopt;
    return Header { Kind(kind), u32(8), qsizetype(size) };
}

} // namespace bus::wire
