// The cost of the light on a full-screen session screen. Run it inside the
// private test desktop, at the screen size to measure, e.g.
//
//   tools/test-desktop --no-audio --wm --screen 1920x1080x24 -- build/bench/bench_flashscreen
//
// Without a window manager the dialog is placed over the whole screen by hand.
//
// BM_SetColor times setColor alone, a synchronous repaint (one colour-buffer
// clear and one buffer swap); the X server may still be copying the last frame
// when it returns. BM_SetColorUntilShown adds a round trip to the server (a
// one-pixel read-back of the surface), so the time covers the frame reaching
// the screen. Both report wall-clock time: the server's work is not this
// process's CPU time.
//
// BM_Light50Hz pulses the light as a session does, one setColor every 20 ms,
// for VELORIA_BENCH_SECONDS (default 10); BM_DefaultSurface50Hz does the same
// with the plainest full-screen QGLWidget on the toolkit's default format, in a
// process of its own (see defaultsurface.h). Counters: cpu_pct, the process's
// CPU time (all threads) over wall time in % of one core; paint_ms and
// paint_max_ms, the mean and longest wall time of one repaint; on the default
// surface's row light_share, the light's CPU over the default surface's.

#include "defaultsurface.h"
#include "displayscale.h"
#include "flashscreen.h"
#include "procstatus.h"
#include "sessionscreen.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QPixmap>
#include <QProcessEnvironment>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>

namespace {

SessionScreen *screen = nullptr;
QProcessEnvironment launchEnvironment;
double lightCpuPercent = 0.0;

FlashScreen *surface()
{
    return screen->findChild<FlashScreen *>(QStringLiteral("widget"));
}

int pulseSeconds()
{
    const char *value = std::getenv("VELORIA_BENCH_SECONDS");
    const int seconds = value ? std::atoi(value) : 0;
    return seconds > 0 ? seconds : 10;
}

// Calls paint(step) every 20 ms for `seconds`, as the session's tick does, and
// returns cpu_pct, paint_ms and paint_max_ms.
QMap<QString, double> pulse(const std::function<void(int)> &paint, int seconds)
{
    QElapsedTimer wall;
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    int step = 0;
    double paintTotal = 0.0, paintMax = 0.0;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        QElapsedTimer one;
        one.start();
        paint(step++);
        const double ms = double(one.nsecsElapsed()) / 1e6;
        paintTotal += ms;
        paintMax = std::max(paintMax, ms);
    });
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    const double cpuStart = processCpuSeconds();
    wall.start();
    tick.start(20);
    loop.exec();
    tick.stop();
    const double elapsed = double(wall.nsecsElapsed()) / 1e9;
    const double cpu = processCpuSeconds() - cpuStart;
    return {{QStringLiteral("cpu_pct"), 100.0 * cpu / elapsed},
            {QStringLiteral("paint_ms"), step ? paintTotal / step : 0.0},
            {QStringLiteral("paint_max_ms"), paintMax},
            {QStringLiteral("frames"), double(step)}};
}

void setCounters(benchmark::State &state, const QMap<QString, double> &figures)
{
    for (auto it = figures.begin(); it != figures.end(); ++it)
        state.counters[it.key().toStdString()] = it.value();
}

void addSizeCounters(benchmark::State &state)
{
    state.counters["surface_w"] = surface()->width();
    state.counters["surface_h"] = surface()->height();
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_SetColor(benchmark::State &state)
{
    int step = 0;
    for (auto _ : state) {
        const int level = step++ & 255;
        screen->setColor(level, 255 - level, 128);
    }
    addSizeCounters(state);
}
BENCHMARK(BM_SetColor)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_SetColorUntilShown(benchmark::State &state)
{
    FlashScreen *flash = surface();
    const QPoint centre = flash->mapToGlobal(flash->rect().center());
    QScreen *display = screen->screen();
    int step = 0;
    for (auto _ : state) {
        const int level = step++ & 255;
        screen->setColor(level, 255 - level, 128);
        // Not const: DoNotOptimize on a const reference is deprecated from
        // Google Benchmark 1.8 on.
        QPixmap pixel = display->grabWindow(0, centre.x(), centre.y(), 1, 1);
        benchmark::DoNotOptimize(pixel);
    }
    addSizeCounters(state);
}
BENCHMARK(BM_SetColorUntilShown)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_Light50Hz(benchmark::State &state)
{
    for (auto _ : state) {
        const QMap<QString, double> figures =
            pulse([](int step) { screen->setColor(step & 255, 255 - (step & 255), 128); },
                  pulseSeconds());
        lightCpuPercent = figures.value(QStringLiteral("cpu_pct"));
        setCounters(state, figures);
    }
}
BENCHMARK(BM_Light50Hz)->Iterations(1)->Unit(benchmark::kSecond);

void BM_DefaultSurface50Hz(benchmark::State &state)
{
    screen->hide(); // the reference has the screen to itself
    for (auto _ : state) {
        const QMap<QString, double> figures = runReference(
            {QStringLiteral("--default-surface")}, launchEnvironment, (pulseSeconds() + 60) * 1000);
        if (figures.isEmpty()) {
            state.SkipWithError("the default-surface reference failed");
            break;
        }
        setCounters(state, figures);
        const double reference = figures.value(QStringLiteral("cpu_pct"));
        if (lightCpuPercent > 0.0 && reference > 0.0)
            state.counters["light_share"] = lightCpuPercent / reference;
    }
    screen->showFullScreen();
}
BENCHMARK(BM_DefaultSurface50Hz)->Iterations(1)->Unit(benchmark::kSecond);

bool showFull(QWidget *window)
{
    window->showFullScreen();
    if (!QTest::qWaitForWindowExposed(window))
        return false;
    const QRect whole = window->screen()->geometry();
    if (!QTest::qWaitFor([&] { return window->geometry() == whole; }, 1000))
        window->setGeometry(whole);
    QTest::qWait(200);
    return true;
}

// The reference process: the default surface pulsed for VELORIA_BENCH_SECONDS.
int runDefaultSurface()
{
    DefaultSurface reference;
    if (!showFull(&reference)) {
        std::fprintf(stderr, "bench_flashscreen: the default surface was never exposed\n");
        return 1;
    }
    printFigures(pulse(
        [&reference](int step) {
            reference.red = step & 255;
            reference.green = 255 - (step & 255);
            reference.blue = 128;
            reference.repaint();
        },
        pulseSeconds()));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    launchEnvironment = QProcessEnvironment::systemEnvironment();
    DisplayScale::enable(); // as the program scales, the light and its reference alike
    QApplication app(argc, argv);
    if (argc > 1 && qstrcmp(argv[1], "--default-surface") == 0)
        return runDefaultSurface();
    benchmark::Initialize(&argc, argv);

    auto dialog = std::make_unique<SessionScreen>();
    screen = dialog.get();
    screen->setTimer("Time left 0:04:59 - press Esc to leave");
    if (!showFull(screen)) {
        std::fprintf(stderr, "bench_flashscreen: the session screen was never exposed\n");
        return 1;
    }
    std::printf("screen %dx%d, dialog %dx%d, surface %dx%d\n", screen->screen()->geometry().width(),
                screen->screen()->geometry().height(), screen->width(), screen->height(),
                surface()->width(), surface()->height());

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
