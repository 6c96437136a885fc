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
// the Visualizer box unticked, BM_SessionDefaultSurface without the light but
// with the plainest full-screen QGLWidget on the toolkit's default format,
// repainted with the light's colour after every tick, in a process of its own.
// Each is one session (one iteration, wall-clock time). Counters:
//   tick_max_ms, tick_p99_ms, tick_p50_ms  gaps between two ticks (the tick
//                                          timer's events, light or not)
//   steady_tick_max_ms, steady_tick_p99_ms the same after the session's first
//                                          second (the light's first showing)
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
//   light_share                            (default surface's row) the light's
//                                          CPU over the default surface's, each
//                                          less the session's without either
// On stderr: the gap around each rebuild, and the resident memory every 30 s.

#include "defaultsurface.h"
#include "flashscreen.h"
#include "mainwindowinspector.h"
#include "procstatus.h"

#include <QApplication>
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcessEnvironment>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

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

// Records the moment of every event of one type an object receives.
class EventTimes : public QObject
{
public:
    EventTimes(QEvent::Type type, std::vector<double> &times) : eventType(type), runTimes(times) {}
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == eventType)
            runTimes.push_back(nowMs());
        return false;
    }

private:
    QEvent::Type eventType;
    std::vector<double> &runTimes;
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

// Figures of the last runs of each kind, for the default surface's share.
double lightCpuPercent = -1.0, darkCpuPercent = -1.0;
QProcessEnvironment launchEnvironment;

// One session as a user runs it, measured; the figures are the counters listed
// at the top and wall_s. With a reference surface (light must be false), that
// surface, full screen, is repainted with the light's colour after every tick.
// Empty figures and error set when the session could not be run.
QMap<QString, double> runSession(bool light, DefaultSurface *reference, QString *error)
{
    const int seconds = sessionSeconds();
    QMap<QString, double> figures;

    auto window = std::make_unique<MainWindow>();
    window->show();
    if (!QTest::qWaitForWindowExposed(window.get())) {
        *error = QStringLiteral("the main window was never exposed");
        return figures;
    }
    MainWindowInspector inspect{*window};

    QTimer *tick = nullptr;
    for (QTimer *timer : window->findChildren<QTimer *>(QString(), Qt::FindDirectChildrenOnly))
        if (timer->interval() == 20)
            tick = timer;
    FlashScreen *flash = inspect.sessionScreen().findChild<FlashScreen *>(QStringLiteral("widget"));
    if (!tick || !flash) {
        *error = QStringLiteral("the tick timer or the light's surface was not found");
        return figures;
    }
    if (reference)
        QObject::connect(tick, &QTimer::timeout, reference, [reference, flash] {
            reference->red = flash->red;
            reference->green = flash->green;
            reference->blue = flash->blue;
            reference->repaint();
        });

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
    if (reference)
        reference->raise();

    tick->installEventFilter(&tickFilter);
    (reference ? static_cast<QWidget *>(reference) : flash)->installEventFilter(&paintFilter);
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
    (reference ? static_cast<QWidget *>(reference) : flash)->removeEventFilter(&paintFilter);

    // From the last idle tick before Start on.
    ticks.erase(ticks.begin(),
                std::max(ticks.begin(), std::upper_bound(ticks.begin(), ticks.end(), start) - 1));
    const GapStats tickGaps = gapsOf(ticks);
    const GapStats paintGaps = gapsOf(paints);
    // The first second holds the light's first showing; after it, the steady
    // session.
    const std::vector<double> steadyTicks(
        std::upper_bound(ticks.begin(), ticks.end(), start + 1000.0), ticks.end());
    const GapStats steadyGaps = gapsOf(steadyTicks);
    double rebuildMax = gapAround(ticks, start);
    std::fprintf(stderr, "%s: %.1f s, %zu ticks, %zu paints\n",
                 reference ? "default surface"
                 : light   ? "light"
                           : "no light",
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
    std::sort(longest.begin(), longest.end(), [&ticks](size_t x, size_t y) {
        return ticks[x] - ticks[x - 1] > ticks[y] - ticks[y - 1];
    });
    for (size_t i = 0; i < std::min<size_t>(5, longest.size()); ++i)
        std::fprintf(stderr, "  longest #%zu: %6.1f ms, ending at t=%6.2f s\n", i + 1,
                     ticks[longest[i]] - ticks[longest[i] - 1],
                     (ticks[longest[i]] - start) / 1000.0);
    figures[QStringLiteral("wall_s")] = wall;
    figures[QStringLiteral("tick_max_ms")] = tickGaps.max();
    figures[QStringLiteral("tick_p99_ms")] = tickGaps.percentile(0.99);
    figures[QStringLiteral("tick_p50_ms")] = tickGaps.percentile(0.50);
    figures[QStringLiteral("steady_tick_max_ms")] = steadyGaps.max();
    figures[QStringLiteral("steady_tick_p99_ms")] = steadyGaps.percentile(0.99);
    figures[QStringLiteral("paint_max_ms")] = paintGaps.max();
    figures[QStringLiteral("paint_p99_ms")] = paintGaps.percentile(0.99);
    figures[QStringLiteral("rebuild_gap_max_ms")] = rebuildMax;
    figures[QStringLiteral("rebuilds")] = double(rebuilds.size());
    figures[QStringLiteral("late_ticks")] = double(std::count_if(
        tickGaps.gaps.begin(), tickGaps.gaps.end(), [](double g) { return g > 40.0; }));
    figures[QStringLiteral("cpu_pct")] = wall > 0 ? 100.0 * cpu / wall : 0.0;
    figures[QStringLiteral("rss_start_MiB")] = rssStart;
    figures[QStringLiteral("rss_end_MiB")] = rssEnd;
    figures[QStringLiteral("hwm_MiB")] = statusMiB("VmHWM");
    QTest::qWait(500);
    return figures;
}

void report(benchmark::State &state, const QMap<QString, double> &figures)
{
    state.SetIterationTime(figures.value(QStringLiteral("wall_s")));
    for (auto it = figures.begin(); it != figures.end(); ++it)
        if (it.key() != QLatin1String("wall_s"))
            state.counters[it.key().toStdString()] = it.value();
}

void BM_Session(benchmark::State &state)
{
    const bool light = state.range(0) != 0;
    for (auto _ : state) {
        QString error;
        const QMap<QString, double> figures = runSession(light, nullptr, &error);
        if (figures.isEmpty()) {
            state.SkipWithError(qPrintable(error));
            break;
        }
        (light ? lightCpuPercent : darkCpuPercent) = figures.value(QStringLiteral("cpu_pct"));
        report(state, figures);
    }
}
BENCHMARK(BM_Session)
    ->ArgName("light")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// The session without the light and a default-format full-screen surface in
// its place, in a process of its own (defaultsurface.h). light_share: the
// light's CPU over the default surface's, each less the session's without any,
// when the light:1 and light:0 cases ran before in this run.
void BM_SessionDefaultSurface(benchmark::State &state)
{
    for (auto _ : state) {
        const QMap<QString, double> figures =
            runReference({QStringLiteral("--default-surface")}, launchEnvironment,
                         (sessionSeconds() + 90) * 1000);
        if (figures.isEmpty()) {
            state.SkipWithError("the default-surface session failed");
            break;
        }
        report(state, figures);
        const double surfaceCpu = figures.value(QStringLiteral("cpu_pct")) - darkCpuPercent;
        if (lightCpuPercent >= 0.0 && darkCpuPercent >= 0.0 && surfaceCpu > 0.0)
            state.counters["light_share"] = (lightCpuPercent - darkCpuPercent) / surfaceCpu;
    }
}
BENCHMARK(BM_SessionDefaultSurface)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The reference process: the default surface shown first, so that Mesa sets
// up its screen before the program's light could choose for it.
int runDefaultSurfaceSession()
{
    DefaultSurface reference;
    reference.showFullScreen();
    if (!QTest::qWaitForWindowExposed(&reference)) {
        std::fprintf(stderr, "bench_session: the default surface was never exposed\n");
        return 1;
    }
    QString error;
    const QMap<QString, double> figures = runSession(false, &reference, &error);
    if (figures.isEmpty()) {
        std::fprintf(stderr, "bench_session: %s\n", qPrintable(error));
        return 1;
    }
    printFigures(figures);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    sinceLaunch.start();
    launchEnvironment = QProcessEnvironment::systemEnvironment();
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Veloria"));
    if (argc > 1 && qstrcmp(argv[1], "--default-surface") == 0)
        return runDefaultSurfaceSession();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
