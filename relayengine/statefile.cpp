#include "statefile.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace relayhall {

StateFile::StateFile(int descriptor, const Clients &clients)
    : m_fd(descriptor)
    , m_clients(clients)
{ }

statelayout::Reading StateFile::read(int descriptor, Clients &clients, ServerSettings &settings)
{
    struct stat status
    {
    };
    QByteArray image;
    if (::fstat(descriptor, &status) == 0 && status.st_size > 0) {
        image.resize(qsizetype(std::min<off_t>(status.st_size, 2 * statelayout::FileSize)));
        qsizetype done = 0;
        while (done < image.size()) {
            const ssize_t got = ::pread(descriptor, image.data() + done,
                                        std::size_t(image.size() - done), off_t(done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += got;
        }
        image.truncate(done);
    }
    return statelayout::read(image, clients, settings);
}

bool StateFile::writeAll(const ServerSettings &settings)
{
    // Each record where it belongs; the room for nicks left unwritten takes no memory.
    if (::ftruncate(m_fd, off_t(statelayout::FileSize)) != 0)
        return false;
    writeSettings(settings);
    for (int n = 1; n <= protocol::UserSlots; ++n)
        slotChanged(n);
    return true;
}

void StateFile::writeSettings(const ServerSettings &settings)
{
    writeAt(statelayout::header(settings), 0);
    writeAt(statelayout::origins(settings), statelayout::ImageSize);
}

void StateFile::writeStamps()
{
    for (int n = 1; n <= protocol::UserSlots; ++n) {
        if (m_clients[n].IsUsed()) {
            writeAt(statelayout::slotHeader(m_clients[n], m_nickChecksums[std::size_t(n)]),
                    statelayout::slotOffset(n));
        }
    }
}

void StateFile::slotChanged(int slot)
{
    const QByteArray record = statelayout::slotRecord(m_clients[slot]);
    m_nickChecksums[std::size_t(slot)]
        = statelayout::checksum(QByteArrayView(record).sliced(statelayout::SlotHeaderSize));
    writeAt(record, statelayout::slotOffset(slot));
}

void StateFile::writeAt(const QByteArray &bytes, std::size_t offset)
{
    // A memory file takes a write at once; one that fails leaves the file as it was, which the
    // next run finds damaged or out of date, and the chat goes on.
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::pwrite(m_fd, bytes.constData() + done,
                                       std::size_t(bytes.size() - done), off_t(offset) + done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return;
        done += wrote;
    }
}

} // namespace relayhall
