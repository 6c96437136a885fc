// A real session of the program, timed as it runs: the main window on the
// system clock, programme 1 and Start clicked with the mouse, the 20 ms tick
// left to the event loop for VELORIA_BENCH_SESSION_SECONDS (default 70 s, long
// enough for four of the audio output's 15 s rebuild notifications), then
// Stop. The session is the 5 min one, or 1 h 5 min for runs over 280 s. Needs the private test
// desktop with a window manager and an audio server, at the screen size to measure, e.g.
//
//   tools/test-desktop --wm --screen 1920x1080x24 -- build/bench/bench_session
//
// BM_Session/light:1 runs with the full-screen light, BM_Session/light:0 with
// the Visualizer box unticked. Each is one session (one iteration, wall-clock
// time). Counters:
//   tick_max_ms, tick_p99_ms, tick_p50_ms  gaps between two ticks (the tick
//                                          timer's events, light or not)
//   paint_max_ms, paint_p99_ms             gaps between two paints of the
//                                          light (what the eye sees; light:1)
//   rebuild_gap_max_ms                     the longest gap that holds a
//                                          rebuild (the start's or a notify's)
//   rebuilds                               notify rebuilds during the session
//   late_ticks                             gaps longer than 40 ms (a tick lost)
//   cpu_pct                                the whole process's CPU time (all
//                                          threads) over wall time, in % of one
//                                          core
//   rss_start_MiB, rss_end_MiB, hwm_MiB    resident memory at Start, at Stop,
//                                          and the peak
// On stderr: the gap around each rebuild, and the resident memory every 30 s.

#include "flashscreen.h"
#include "mainwindowinspector.h"
#include "procstatus.h"

#include <QApplication>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

QElapsedTimer sinceLaunch;

double nowMs()
{
    return double(sinceLaunch.nsecsElapsed()) / 1e6;
}

// utime + stime of the whole process, in seconds.
double processCpuSeconds()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0.0;
    const QByteArray line = stat.readAll();
    // Fields after the parenthesised command name; utime and stime are the
    // 14th and 15th of the line, the 12th and 13th after ") ".
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0.0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// Records the moment of every event of one type an object receives.
class EventTimes : public QObject
{
public:
    EventTimes(QEvent::Type type, std::vector<double> &times) : m_type(type), m_times(times) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == m_type)
            m_times.push_back(nowMs());
        return false;
    }

private:
    QEvent::Type m_type;
    std::vector<double> &m_times;
};

struct GapStats
{
    std::vector<double> gaps; // sorted
    double percentile(double p) const
    {
        if (gaps.empty())
            return 0.0;
        const size_t i = std::min(gaps.size() - 1, size_t(p * double(gaps.size() - 1) + 0.5));
        return gaps[i];
    }
    double max() const { return gaps.empty() ? 0.0 : gaps.back(); }
};

GapStats gapsOf(const std::vector<double> &times)
{
    GapStats stats;
    for (size_t i = 1; i < times.size(); ++i)
        stats.gaps.push_back(times[i] - times[i - 1]);
    std::sort(stats.gaps.begin(), stats.gaps.end());
    return stats;
}

// The gap between the events just before and just after moment, or 0 when
// moment is not between two events.
double gapAround(const std::vector<double> &times, double moment)
{
    const auto after = std::upper_bound(times.begin(), times.end(), moment);
    if (after == times.begin() || after == times.end())
        return 0.0;
    return *after - *(after - 1);
}

int sessionSeconds()
{
    const char *value = std::getenv("VELORIA_BENCH_SESSION_SECONDS");
    const int seconds = value ? std::atoi(value) : 0;
    return seconds > 0 ? seconds : 70;
}

// The ambient sound's index in the sound box (0 pink noise … 4 "None"); -1 keeps the default.
int sessionSound()
{
    const char *value = std::getenv("VELORIA_BENCH_SOUND");
    return value ? std::atoi(value) : -1;
}

void BM_Session(benchmark::State &state)
{
    const bool light = state.range(0) != 0;
    const int seconds = sessionSeconds();

    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        state.SkipWithError("the main window was never exposed");
        return;
    }
    MainWindowInspector inspect{*window};

    QTimer *tick = nullptr;
    for (QTimer *timer : window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        if (timer->interval() == 20)
            tick = timer;
    FlashScreen *flash = inspect.sessionScreen().findChild<FlashScreen *>(QStringLiteral("widget"));
    if (!tick || !flash) {
        state.SkipWithError("the tick timer or the light's surface was not found");
        return;
    }

    std::vector<double> ticks, paints, rebuilds;
    ticks.reserve(size_t(seconds) * 60);
    paints.reserve(size_t(seconds) * 60);
    EventTimes tickFilter(QEvent::Timer, ticks);
    EventTimes paintFilter(QEvent::Paint, paints);
    // Connected after the window's own slot: runs once the rebuild is done.
    QObject::connect(inspect.audioOutput(), &QAudioOutput::notify,
                     [&rebuilds] { rebuilds.push_back(nowMs()); });

    QTest::qWait(1000); // let start-up work settle before the session
    QTest::mouseClick(inspect.form().program1, Qt::LeftButton);
    // The shortest session, 5 min, unless the run is longer: then 1 h 5 min,
    // so the session never ends by itself while it is measured.
    if (seconds > 280)
        inspect.form().hours->setCurrentIndex(1);
    if (sessionSound() >= 0)
        inspect.form().comboBox->setCurrentIndex(sessionSound());
    if (!light && inspect.form().Visualizer->isChecked())
        QTest::mouseClick(inspect.form().Visualizer, Qt::LeftButton);

    for (auto _ : state) {
        tick->installEventFilter(&tickFilter);
        flash->installEventFilter(&paintFilter);
        QTest::qWait(200); // a few idle ticks, so the start's gap is measured too
        const double rssStart = statusMiB("VmRSS");
        const double cpuStart = processCpuSeconds();
        const double start = nowMs();
        QTest::mouseClick(inspect.form().startButton, Qt::LeftButton); // builds the first buffer

        QEventLoop loop;
        QTimer rssSampler;
        QObject::connect(&rssSampler, &QTimer::timeout, [start] {
            std::fprintf(stderr, "  t=%5.0f s  VmRSS %.1f MiB\n", (nowMs() - start) / 1000.0,
                         statusMiB("VmRSS"));
        });
        rssSampler.start(30000);
        QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
        rssSampler.stop();

        const double wall = (nowMs() - start) / 1000.0;
        const double cpu = processCpuSeconds() - cpuStart;
        const double rssEnd = statusMiB("VmRSS");
        QTest::mouseClick(inspect.form().startButton, Qt::LeftButton); // Stop
        tick->removeEventFilter(&tickFilter);
        flash->removeEventFilter(&paintFilter);
        state.SetIterationTime(wall);

        // From the last idle tick before Start on.
        ticks.erase(
            ticks.begin(),
            std::max(ticks.begin(), std::upper_bound(ticks.begin(), ticks.end(), start) - 1));
        const GapStats tickGaps = gapsOf(ticks);
        const GapStats paintGaps = gapsOf(paints);
        double rebuildMax = gapAround(ticks, start);
        std::fprintf(stderr, "BM_Session/light:%d: %.1f s, %zu ticks, %zu paints\n", light ? 1 : 0,
                     wall, ticks.size(), paints.size());
        std::fprintf(stderr, "  start  (first buffer)  tick gap around it %6.1f ms\n", rebuildMax);
        for (double moment : rebuilds) {
            const double gap = gapAround(ticks, moment);
            rebuildMax = std::max(rebuildMax, gap);
            std::fprintf(stderr, "  t=%5.1f s rebuild       tick gap around it %6.1f ms\n",
                         (moment - start) / 1000.0, gap);
        }
        std::vector<size_t> longest(ticks.size() > 1 ? ticks.size() - 1 : 0);
        for (size_t i = 0; i < longest.size(); ++i)
            longest[i] = i + 1;
        std::sort(longest.begin(), longest.end(), [&ticks](size_t a, size_t b) {
            return ticks[a] - ticks[a - 1] > ticks[b] - ticks[b - 1];
        });
        for (size_t i = 0; i < std::min<size_t>(5, longest.size()); ++i)
            std::fprintf(stderr, "  longest #%zu: %6.1f ms, ending at t=%6.2f s\n", i + 1,
                         ticks[longest[i]] - ticks[longest[i] - 1],
                         (ticks[longest[i]] - start) / 1000.0);
        state.counters["tick_max_ms"] = tickGaps.max();
        state.counters["tick_p99_ms"] = tickGaps.percentile(0.99);
        state.counters["tick_p50_ms"] = tickGaps.percentile(0.50);
        state.counters["paint_max_ms"] = paintGaps.max();
        state.counters["paint_p99_ms"] = paintGaps.percentile(0.99);
        state.counters["rebuild_gap_max_ms"] = rebuildMax;
        state.counters["rebuilds"] = double(rebuilds.size());
        state.counters["late_ticks"] = double(std::count_if(
            tickGaps.gaps.begin(), tickGaps.gaps.end(), [](double g) { return g > 40.0; }));
        state.counters["cpu_pct"] = wall > 0 ? 100.0 * cpu / wall : 0.0;
        state.counters["rss_start_MiB"] = rssStart;
        state.counters["rss_end_MiB"] = rssEnd;
        state.counters["hwm_MiB"] = statusMiB("VmHWM");
    }
    QTest::qWait(500);
}
BENCHMARK(BM_Session)
    ->ArgName("light")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char **argv)
{
    sinceLaunch.start();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Veloria"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
