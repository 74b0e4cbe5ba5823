#pragma once

namespace relayhall {

// Whether a file descriptor is the systemd journal's stream: the service manager names the
// stream it gives a service, by device and inode, in JOURNAL_STREAM.
bool isJournalStream(int fd);

// When standard error is the journal, the toolkit's messages (the announcement's warnings, the
// server's errors) go there with their priority ("<4>" for a warning); elsewhere they read as
// ever.
void tellMessagePriorities();

} // namespace relayhall
