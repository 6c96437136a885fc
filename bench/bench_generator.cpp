// The cost of one 15 s buffer build: the shipped Generator::generateData(),
// with the beat changing at every build (the right channel's sines are
// recomputed) and with the beat held (every sine comes from the cache), against
// the formula evaluated literally with three sines per frame. After the runs
// the mean times and the speed-ups over the literal build are printed.

#include "generator.h"
#include "literaltone.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

#include <unistd.h>

namespace {

void BM_LiteralBuild(benchmark::State &state)
{
    QByteArray buffer(4 * literalFrameCount, Qt::Uninitialized);
    float beat = 1.0f;
    for (auto _ : state) {
        writeLiteralBuffer(buffer.data(), 396.0f, beat, true, QAudioFormat::LittleEndian);
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
        beat = beat >= 40.0f ? 1.0f : beat + 1.0f;
    }
}
BENCHMARK(BM_LiteralBuild)->Unit(benchmark::kMillisecond);

// A whole-hertz beat that differs at every build and cycles through more
// values than the generator keeps, so no right channel is ever reused.
void BM_GenerateChangingBeat(benchmark::State &state)
{
    Generator generator(QAudioFormat::LittleEndian, nullptr);
    generator.carrierFrequency = 396.0f;
    generator.secondaryTone = true;
    float beat = 1.0f;
    for (auto _ : state) {
        generator.beatFrequency = beat;
        generator.generateData();
        benchmark::DoNotOptimize(generator.pcmBuffer.data());
        benchmark::ClobberMemory();
        beat = beat >= 40.0f ? 1.0f : beat + 1.0f;
    }
}
BENCHMARK(BM_GenerateChangingBeat)->Unit(benchmark::kMillisecond);

// The hold phase: the same beat at every build.
void BM_GenerateSameBeat(benchmark::State &state)
{
    Generator generator(QAudioFormat::LittleEndian, nullptr);
    generator.carrierFrequency = 396.0f;
    generator.secondaryTone = true;
    generator.beatFrequency = 10.0f;
    for (auto _ : state) {
        generator.generateData();
        benchmark::DoNotOptimize(generator.pcmBuffer.data());
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_GenerateSameBeat)->Unit(benchmark::kMillisecond);

// True when the run was skipped or ended in an error. Google Benchmark 1.7
// says so in Run::error_occurred, 1.8 and later in Run::skipped; whichever
// member the installed version has is used.
template <typename Run>
auto runFailed(const Run &run, int) -> decltype(static_cast<bool>(run.skipped))
{
    return static_cast<bool>(run.skipped);
}
template <typename Run>
bool runFailed(const Run &run, long)
{
    return run.error_occurred;
}

// Console output as usual, plus the mean real time of each benchmark kept for
// the summary.
class SummaryReporter : public benchmark::ConsoleReporter
{
public:
    SummaryReporter() : ConsoleReporter(isatty(fileno(stdout)) ? OO_Defaults : OO_Tabular) {}

    std::map<std::string, double> secondsPerBuild;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !runFailed(run, 0) && run.iterations > 0)
                secondsPerBuild[run.run_name.function_name] =
                    run.real_accumulated_time / static_cast<double>(run.iterations);
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto &times = reporter.secondsPerBuild;
    const auto literal = times.find("BM_LiteralBuild");
    if (literal == times.end())
        return 0;
    std::printf("\nper build, real time:\n");
    for (const auto &entry : times) {
        std::printf("  %-26s %9.3f ms  literal/this = %6.1fx\n", entry.first.c_str(),
                    entry.second * 1e3, literal->second / entry.second);
    }
    return 0;
}
