#pragma once

#include "arrivalhandler.h"

#include <functional>

// Records what the arrival handling does to the window, in order: "transcript", "shown" (a line
// of another's) or "shown, names me", "users:a|b", "colours:r,g,b/r,g,b", "disconnect",
// "closed", "box", "close setup", "close chat", "end", "earlier:from-to" (the places of lines
// said before the join).
class RecordingView final : public wisplet::ChatView
{
public:
    void transcriptChanged() override { events.append(QStringLiteral("transcript")); }
    void othersLineShown(const QString &, bool namesUser) override
    {
        events.append(namesUser ? QStringLiteral("shown, names me") : QStringLiteral("shown"));
    }
    void earlierLinesShown(qsizetype from, qsizetype to) override
    {
        events.append(QStringLiteral("earlier:%1-%2").arg(from).arg(to));
    }
    void closedByServer() override { events.append(QStringLiteral("closed")); }
    void replaceUsers(const QStringList &names) override
    {
        users = names;
        events.append(QStringLiteral("users:") + names.join(u'|'));
    }
    void recolour(const wisplet::Rgb &t, const wisplet::Rgb &b) override
    {
        events.append(QStringLiteral("colours:%1,%2,%3/%4,%5,%6")
                          .arg(t.red)
                          .arg(t.green)
                          .arg(t.blue)
                          .arg(b.red)
                          .arg(b.green)
                          .arg(b.blue));
    }
    void disconnectControls() override { events.append(QStringLiteral("disconnect")); }
    void tellDisconnected() override
    {
        events.append(QStringLiteral("box"));
        if (whileBoxOpen)
            whileBoxOpen();
    }
    void closeSetupDialog() override { events.append(QStringLiteral("close setup")); }
    void closeChatWindow() override { events.append(QStringLiteral("close chat")); }
    void endProgram() override
    {
        events.append(QStringLiteral("end"));
        m_ended = true;
    }
    bool hasEnded() const override { return m_ended; }

    QStringList events;
    QStringList users;
    // Runs while the box is "open", as if the user waited before confirming it.
    std::function<void()> whileBoxOpen;

private:
    bool m_ended = false;
};
