#pragma once

#include <functional>

namespace process {

// clang-format off
// Every thread of the programs, who owns it and how it ends. One place, so that a new thread
// comes with its owner and its end.
//
// | Thread                      | Owner                              | How it ends                  |
// |-----------------------------|------------------------------------|------------------------------|
// | the relay                   | RelayEngine (its window, or        | finish(): an order wakes it, |
// |                             | relayhalld's main)                 | the owner joins it           |
// | relayhalld's log writer     | LogWriter, in relayhalld's main;   | told to end by its owner; a  |
// |                             | the thread owns the state it uses  | write blocked on an output   |
// |                             |                                    | nobody reads is left to the  |
// |                             |                                    | end of the process           |
// | a host lookup               | a helper (startHelper), which owns | when the system's resolver   |
// |                             | its name and hands the answer to   | returns; never joined        |
// |                             | the resolver's mailbox             |                              |
// | a bus connect               | a helper (startHelper), reporting  | when the toolkit's connect   |
// |                             | to MessageBus's mailbox            | returns; never joined        |
// | the toolkit's D-Bus thread  | the toolkit, from the first bus    | in the toolkit's teardown    |
// |                             | connection on                      | after main, which waits for  |
// |                             |                                    | a connect in progress        |
//
// A helper calls into a library that may never return (a name server that is silent, a bus
// that stalls in its handshake), so nothing waits for one. The buses are greeted through the
// whole handshake before the toolkit connects to them, so a bus connect that blocks is rare;
// when one does, or a lookup is still at work, the end of the program (endOfProgram) skips the
// teardown that would wait for it.
// clang-format on

// Runs work on a thread of its own that nobody joins; the work owns what it uses.
void startHelper(std::function<void()> work);
// Helpers still at work, on any thread.
int helpersAtWork();

// The program's last step, once its stop work is done (its users told, its farewell sent, its
// log drained): returns status, for main to return; or, while a helper is still in a library,
// flushes the standard streams and ends the process here with status, since the toolkit's
// teardown after main would wait for that helper.
int endOfProgram(int status);

} // namespace process
