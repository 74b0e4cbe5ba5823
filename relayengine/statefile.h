#pragma once

#include "slottable.h"
#include "statelayout.h"

#include <array>

namespace relayhall {

// The server's state kept in a file for the next run, in place: a memory file that the service
// manager holds across a restart of the process. Written on the relay's thread, a few bytes at
// their place in the layout, never waiting: a slot filled or cleared at once, the stamps at
// every tick, the settings (with where each came from) when they change. The descriptor stays its owner's.
class StateFile final : public SlotWatcher
{
public:
    StateFile(int descriptor, const Clients &clients);

    // Reads the state an earlier run left in the file into the table and the settings.
    static statelayout::Reading read(int descriptor, Clients &clients, ServerSettings &settings);

    // The whole image, as the table and the settings are now; false when the file refused it.
    bool writeAll(const ServerSettings &settings);
    void writeSettings(const ServerSettings &settings);
    // Every used slot's stamp and idle mark.
    void writeStamps();
    void slotChanged(int slot) override;

private:
    void writeAt(const QByteArray &bytes, std::size_t offset);

    int m_fd;
    const Clients &m_clients;
    std::array<quint32, protocol::UserSlots + 1> m_nickChecksums {}; // as last written
};

} // namespace relayhall
