#pragma once

#include "logtext.h"

#include <QByteArray>
#include <QStringView>

#include <memory>
#include <sys/uio.h>

namespace relayhall {

// One log entry as one record of the systemd journal, in its native protocol: the entry's text
// (as appendLogText writes it) in MESSAGE, its priority in PRIORITY and the program's name in
// SYSLOG_IDENTIFIER. The priority is a field of its own, so no text can choose it, and the
// record is one datagram, so no length can split it. The fields' buffers are kept from one
// entry to the next.
class JournalRecord
{
public:
    static constexpr int FieldCount = 3;

    explicit JournalRecord(QByteArrayView identifier);
    JournalRecord(const JournalRecord &) = delete;
    JournalRecord &operator=(const JournalRecord &) = delete;

    void set(LogEntryText entry, LogPriority priority);
    void set(QStringView entry, LogPriority priority) { set(logEntryText(entry), priority); }
    // "NAME=value" each, without line ends: what sd_journal_sendv takes.
    const iovec *fields() const { return m_fields; }

private:
    QByteArray m_message;
    QByteArray m_priority;
    const QByteArray m_identifier;
    iovec m_fields[FieldCount] {};
};

// Where the journal's records go.
class JournalSink
{
public:
    virtual ~JournalSink() = default;
    // Sends one record; false when the journal did not take it. It may wait while the journal
    // does not read: only the log writer's thread calls it.
    virtual bool send(const iovec *fields, int count) = 0;
};

// The system's journal, through libsystemd.
std::shared_ptr<JournalSink> systemJournal();

} // namespace relayhall
