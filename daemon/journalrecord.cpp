#include "journalrecord.h"

// The record says where the log writer sends it from: nothing a reader of the log needs.
#define SD_JOURNAL_SUPPRESS_LOCATION
#include <systemd/sd-journal.h>

namespace relayhall {

JournalRecord::JournalRecord(QByteArrayView identifier)
    : m_message("MESSAGE=")
    , m_priority("PRIORITY=6")
    , m_identifier("SYSLOG_IDENTIFIER=" + identifier.toByteArray())
{
    m_fields[2]
        = { const_cast<char *>(m_identifier.constData()), std::size_t(m_identifier.size()) };
}

void JournalRecord::set(LogEntryText entry, LogPriority priority)
{
    static constexpr qsizetype Name = sizeof "MESSAGE=" - 1;
    m_message.resize(Name);
    appendLogText(m_message, entry);
    m_priority.back() = char('0' + int(priority));
    m_fields[0] = { m_message.data(), std::size_t(m_message.size()) };
    m_fields[1] = { m_priority.data(), std::size_t(m_priority.size()) };
}

namespace {

class SystemJournal final : public JournalSink
{
public:
    bool send(const iovec *fields, int count) override
    {
        return ::sd_journal_sendv(fields, count) >= 0;
    }
};

} // namespace

std::shared_ptr<JournalSink> systemJournal()
{
    return std::make_shared<SystemJournal>();
}

} // namespace relayhall
