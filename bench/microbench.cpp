// Per-line costs that must not grow with size: the server log and the client transcript at
// 1,000 and 60,000 characters (model and text box), the roster reader on 65,000 characters,
// and one dispatch of a chat line to 15 users; and the log's busy once-a-second update, with
// the longest step in it.

#include "datagramport.h"
#include "dispatcher.h"
#include "literals.h"
#include "logtextbox.h"
#include "rosterreader.h"
#include "serverlog.h"
#include "transcript.h"

#include <QApplication>
#include <benchmark/benchmark.h>

namespace {

const QString Line = QStringLiteral("ann: a line of chat about as long as people type them, ok");
using protocol::LineBreak;

// About `size` characters of chat: lines and their breaks, as a log or transcript holds them.
QString textOf(int size)
{
    QString text;
    while (text.size() + Line.size() + 2 <= size)
        text += Line + LineBreak;
    text += QString(size - text.size(), u'x');
    return text;
}

constexpr quint32 Loopback = 0x7f000001; // 127.0.0.1

class NullPort final : public protocol::DatagramPort
{
public:
    bool send(const protocol::Destination &, const QByteArray &data) override
    {
        benchmark::DoNotOptimize(data.data());
        ++sends;
        return true;
    }
    qsizetype sends = 0;
};

class StillClock final : public relayhall::Clock
{
public:
    QDateTime now() const override { return m_now; }

private:
    QDateTime m_now = QDateTime::currentDateTime();
};

// One append and its text box update, with the log held at about `size` characters.
void BM_LogAppend(benchmark::State &state)
{
    const int size = int(state.range(0));
    relayhall::ServerLog log;
    widgets::LogTextBox box(log.buffer());
    int appended = 0;
    for (auto _ : state) {
        if (appended % 50 == 0) {
            state.PauseTiming();
            log.setText(textOf(size));
            box.sync();
            state.ResumeTiming();
        }
        log.appendEntry(LineBreak, Line);
        box.sync();
        ++appended;
    }
}
BENCHMARK(BM_LogAppend)->Arg(1000)->Arg(60000);

void BM_TranscriptAppend(benchmark::State &state)
{
    const int size = int(state.range(0));
    wisplet::Transcript transcript;
    widgets::LogTextBox box(transcript.buffer());
    int appended = 0;
    for (auto _ : state) {
        if (appended % 50 == 0) {
            state.PauseTiming();
            transcript.setText(textOf(size - 2));
            box.sync();
            state.ResumeTiming();
        }
        transcript.append(Line);
        box.sync();
        ++appended;
    }
}
BENCHMARK(BM_TranscriptAppend)->Arg(1000)->Arg(60000);

// The once-a-second log update under heavy traffic: a second of 1,000 lines of 60 characters,
// most of them after the log has started over: the window's work, with the paint, which the
// relay (on a thread of its own) does not wait for.
void BM_BusyLogUpdate(benchmark::State &state)
{
    relayhall::ServerLog log;
    widgets::LogTextBox box(log.buffer());
    box.resize(400, 300);
    box.show();
    const QString line = QStringLiteral("r: #1234 a line of chat, about sixty characters long");
    for (auto _ : state) {
        state.PauseTiming();
        for (int i = 0; i < 1000; ++i)
            log.appendEntry(LineBreak, line);
        state.ResumeTiming();
        box.sync();
        box.viewport()->repaint();
    }
}
BENCHMARK(BM_BusyLogUpdate)->Unit(benchmark::kMillisecond);

// A flood of the longest lines: each entry of 60,000 characters replaces the whole log.
void BM_LongLineLogUpdate(benchmark::State &state)
{
    relayhall::ServerLog log;
    widgets::LogTextBox box(log.buffer());
    box.resize(400, 300);
    box.show();
    const QString line = QStringLiteral("r: ") + QString(60000, u'x');
    for (auto _ : state) {
        state.PauseTiming();
        log.appendEntry(LineBreak, line);
        state.ResumeTiming();
        box.sync();
        box.viewport()->repaint();
    }
}
BENCHMARK(BM_LongLineLogUpdate)->Unit(benchmark::kMillisecond);

void BM_RosterRead(benchmark::State &state)
{
    QByteArray roster = "User_";
    if (state.range(0)) {
        while (roster.size() < 65000)
            roster.append("somebody;");
    } else {
        roster.append(QByteArray(65000, 'x'));
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(wisplet::readRoster(roster));
    state.SetLabel(state.range(0) ? "with ;" : "without ;");
}
BENCHMARK(BM_RosterRead)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_DispatchChatLine(benchmark::State &state)
{
    StillClock clock;
    relayhall::Clients clients(clock);
    NullPort port;
    relayhall::ServerLog log;
    relayhall::Dispatcher dispatcher(clients, port, log);
    for (int n = 0; n < 15; ++n)
        dispatcher.dispatch("Connect_user" + QByteArray::number(n),
                            { Loopback, quint16(20000 + n) }, false);
    const QByteArray line = "user3: " + Line.toLatin1();
    for (auto _ : state)
        dispatcher.dispatch(line, { Loopback, 20003 }, false);
}
BENCHMARK(BM_DispatchChatLine);

// A clock a millisecond on at every reading: 1,000 lines a second, under any flood limit.
class SteppingClock final : public relayhall::Clock
{
public:
    QDateTime now() const override { return m_now = m_now.addMSecs(1); }

private:
    mutable QDateTime m_now = QDateTime::currentDateTimeUtc();
};

// A user's own line with the room's rules off (0), every one on (1), the flood limit the
// highest, and the same with the catch-up keeping 50 lines (2): what the rules cost the
// dispatcher a line.
void BM_DispatchRuledChatLine(benchmark::State &state)
{
    SteppingClock clock;
    relayhall::Clients clients(clock);
    NullPort port;
    relayhall::ServerLog log;
    relayhall::Dispatcher dispatcher(clients, port, log);
    if (state.range(0) != 0) {
        relayhall::RoomRules rules { true, true, true, relayhall::MaxFloodLimit };
        rules.catchUp = state.range(0) == 2 ? protocol::MostEarlierLines : 0;
        dispatcher.room().setRules(rules);
    }
    for (int n = 0; n < 15; ++n)
        dispatcher.dispatch("Connect_user" + QByteArray::number(n),
                            { Loopback, quint16(20000 + n) }, false);
    const QByteArray line = "user3: " + Line.toLatin1();
    const qsizetype sends = port.sends;
    for (auto _ : state)
        dispatcher.dispatch(line, { Loopback, 20003 }, false);
    if (port.sends - sends != qsizetype(state.iterations()) * 15)
        state.SkipWithError("a line was held back");
}
BENCHMARK(BM_DispatchRuledChatLine)->Arg(0)->Arg(1)->Arg(2);

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
