#pragma once

namespace relayhall {

// What passes from one run of relayhalld to the next under its unit: the bound socket and the
// memory file with the users, kept in the service manager's file-descriptor store while no run
// holds them (a crash, a restart's gap) and handed to the next run at its start; a reload
// re-executes the installed program in place with both. Off systemd (no NOTIFY_SOCKET) nothing
// is stored, and a stop signal is a stop.
namespace runhandover {

// The names the two go by in the store.
inline constexpr char SocketName[] = "socket";
inline constexpr char StateName[] = "state";

struct Handed
{
    int socket = -1;
    int state = -1;
};

// Whether a service manager runs this program and hears what it says.
bool underServiceManager();
// What the service manager (or an earlier run, re-executing) handed this run, by name; any
// other descriptor handed is closed. Taken once, at the start.
Handed takeHanded();
// A new memory file for the state; -1 when the system gives none.
int newStateFile();
// Gives the service manager its own duplicate of each, under their names.
void store(int socket, int state);
// Empties the store: the next start knows nobody.
void emptyStore();
// Tells the service manager a reload begins, and executes the program again in place, as it was
// started, handing it the socket and the state file. Returns only when the execution failed.
void reexecute(char *const argv[], int socket, int state);

} // namespace runhandover
} // namespace relayhall
