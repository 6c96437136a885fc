// What fitting the main window's texts to the desktop's font costs: the whole
// form fitted again (as at start-up and after each change of the desktop's
// font), and a programme chosen (its title and description shown), at 9 pt
// and 12 pt. Needs the private test desktop, e.g.
//
//   tools/test-desktop -- build/bench/bench_formfonts
//
// BM_FitForm/points:N and BM_ChooseProgramme/points:N, per iteration; the
// window is made once per benchmark, outside the timing.

#include "formfonts.h"
#include "mainwindowinspector.h"

#include <QApplication>
#include <QPushButton>
#include <QTest>

#include <benchmark/benchmark.h>

#include <memory>

namespace {

std::unique_ptr<MainWindow> windowAt(int points)
{
    QFont font = QApplication::font();
    font.setPointSize(points);
    QApplication::setFont(font);
    auto window = std::make_unique<MainWindow>();
    window->show();
    (void)QTest::qWaitForWindowExposed(window.get());
    QApplication::processEvents();
    return window;
}

void BM_FitForm(benchmark::State &state)
{
    const std::unique_ptr<MainWindow> window = windowAt(int(state.range(0)));
    for (auto _ : state)
        FormFonts::fitDefaultFontTexts(window.get());
}
BENCHMARK(BM_FitForm)->ArgName("points")->Arg(9)->Arg(12)->Unit(benchmark::kMillisecond);

void BM_ChooseProgramme(benchmark::State &state)
{
    const std::unique_ptr<MainWindow> window = windowAt(int(state.range(0)));
    const Ui_MainWindow &form = MainWindowInspector{*window}.form();
    int turn = 0;
    for (auto _ : state) {
        // Programme 2 has the longest description, 9 the widest title.
        QTest::mouseClick(++turn % 2 ? form.program2 : form.program9, Qt::LeftButton);
    }
}
BENCHMARK(BM_ChooseProgramme)->ArgName("points")->Arg(9)->Arg(12)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
