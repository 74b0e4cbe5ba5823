#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>

// Reads a fuzzer's bytes as a sequence of steps: one control byte, a two-byte length (little
// endian, cut to what is left) and that many payload bytes.
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, std::size_t size)
        : m_data(data)
        , m_size(size)
    { }

    bool next(uint8_t &control, QByteArray &payload)
    {
        if (m_at + 3 > m_size)
            return false;
        control = m_data[m_at];
        std::size_t length = m_data[m_at + 1] | (std::size_t(m_data[m_at + 2]) << 8);
        m_at += 3;
        length = std::min(length, m_size - m_at);
        payload = QByteArray(reinterpret_cast<const char *>(m_data + m_at), qsizetype(length));
        m_at += length;
        return true;
    }

private:
    const uint8_t *m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};
