// The cost of one SessionScreen::setColor on a full-screen session screen: the
// synchronous repaint, i.e. one colour-buffer clear and one buffer swap of a
// surface the size of the screen. Run it inside the private test desktop, at
// the screen size to measure, e.g.
//
//   tools/test-desktop --no-audio --wm --screen 1920x1080x24 -- build/bench/bench_flashscreen
//
// Without a window manager the dialog is placed over the whole screen by hand.
//
// BM_SetColor times setColor alone; the X server may still be copying the last
// frame when it returns. BM_SetColorUntilShown adds a round trip to the server
// (a one-pixel read-back of the surface), so the time covers the frame reaching
// the screen. Both report wall-clock time: the server's work is not this
// process's CPU time.

#include "flashscreen.h"
#include "sessionscreen.h"

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QTest>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>

namespace {

SessionScreen *screen = nullptr;

FlashScreen *surface()
{
    return screen->findChild<FlashScreen *>(QStringLiteral("widget"));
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
        const QPixmap pixel = display->grabWindow(0, centre.x(), centre.y(), 1, 1);
        benchmark::DoNotOptimize(pixel);
    }
    addSizeCounters(state);
}
BENCHMARK(BM_SetColorUntilShown)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);

    auto dialog = std::make_unique<SessionScreen>();
    screen = dialog.get();
    screen->setTimer("Time left 0:04:59 - press Esc to leave");
    screen->showFullScreen();
    if (!QTest::qWaitForWindowExposed(screen)) {
        std::fprintf(stderr, "bench_flashscreen: the session screen was never exposed\n");
        return 1;
    }
    const QRect whole = screen->screen()->geometry();
    if (!QTest::qWaitFor([&] { return screen->geometry() == whole; }, 1000))
        screen->setGeometry(whole);
    QTest::qWait(200);
    std::printf("screen %dx%d, dialog %dx%d, surface %dx%d\n", whole.width(), whole.height(),
                screen->width(), screen->height(), surface()->width(), surface()->height());

    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
