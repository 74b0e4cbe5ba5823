#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace net {

// Looks host names up without waiting for the answer, which comes later on the asking thread,
// and never once the resolver is gone.
class HostResolver
{
public:
    // The name's first IPv4 address (host byte order); none when it has none.
    using Answer = std::function<void(std::optional<quint32> address)>;
    virtual ~HostResolver() = default;
    virtual void lookUp(const QString &name, Answer answer) = 0;
};

// Host names looked up by the system's resolver (files, DNS, mDNS: whatever the machine is set
// up with) on a helper thread of the lookup's own (process::startHelper), the answer posted back
// to the asking thread. A name server that never answers holds up nothing but that thread: the
// program answers, and ends, while it waits, and an answer that comes after the resolver has
// gone is dropped.
class SystemResolver final : public HostResolver
{
public:
    SystemResolver();
    ~SystemResolver() override;
    void lookUp(const QString &name, Answer answer) override;

private:
    struct Mailbox;
    std::shared_ptr<Mailbox> m_mailbox;
};

// The program's resolver.
SystemResolver &systemResolver();

} // namespace net
