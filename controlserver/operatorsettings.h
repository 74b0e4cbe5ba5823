#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace relayhall {

// Where a setting's value came from: the command line of this start, the operator's console
// (who, and when), or an earlier run of the same chat that handed it on without saying how it
// came by it.
struct ConsoleOrigin
{
    enum class Source { CommandLine, Console, EarlierRun };
    Source source = Source::CommandLine;
    QString user; // the console's
    QDateTime when; // the console's

    friend bool operator==(const ConsoleOrigin &, const ConsoleOrigin &) = default;
};

// The guard and the idle limit, each with its origin: what the console changes and reports.
// The command line decides them at every start; a change by the console holds until the next
// stop, so whoever keeps what the next run inherits keeps this record with it (told of each
// change by onChange()), and hands it back at the next run's start through the setters, each
// value with its origin.
class OperatorSettings
{
public:
    OperatorSettings(bool guarded, std::optional<qint64> idleLimit);

    bool guarded() const { return m_guarded; }
    const ConsoleOrigin &guardOrigin() const { return m_guardOrigin; }
    std::optional<qint64> idleLimit() const { return m_idleLimit; }
    const ConsoleOrigin &idleLimitOrigin() const { return m_idleLimitOrigin; }

    void setGuarded(bool guarded, const ConsoleOrigin &origin);
    void setIdleLimit(std::optional<qint64> minutes, const ConsoleOrigin &origin);

    // Told after every change, for whoever keeps the record for the next run.
    void onChange(std::function<void(const OperatorSettings &)> changed)
    {
        m_changed = std::move(changed);
    }

    // How status reports them: {"guard": {"value", "origin", "by", "at"}, "idleLimit": ...}.
    QJsonObject toJson() const;

private:
    void changed()
    {
        if (m_changed)
            m_changed(*this);
    }

    bool m_guarded = false;
    ConsoleOrigin m_guardOrigin;
    std::optional<qint64> m_idleLimit;
    ConsoleOrigin m_idleLimitOrigin;
    std::function<void(const OperatorSettings &)> m_changed;
};

} // namespace relayhall
