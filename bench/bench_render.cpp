// The cost of rendering a session to a file, as veloria-render does it, per
// format: one iteration renders a whole session (the ambient sound decoded,
// the tone built and mixed, the file written and flushed to the disk) into
// the build tree and deletes it. Times are the process's CPU time, of the one
// thread that does the work, so the speeds hold for one core; the encoder's
// share is the CPU time spent inside the file writer.
//
//   VELORIA_BENCH_RENDER_MINUTES  the session's length (default 60 for .wav
//                                 and .flac, 10 for .ogg and .mp3)
//   VELORIA_BENCH_SOUND           pink-noise (default), water, rain, lullaby
//                                 or none

#include "ambientloop.h"
#include "ambientsound.h"
#include "audiofilewriter.h"
#include "procstatus.h"
#include "sessionprogram.h"
#include "sessionrenderer.h"
#include "sessiontimeline.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <ctime>

namespace {

double cpuSeconds()
{
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

int soundChoice()
{
    const AmbientSound::Sound *sound = AmbientSound::byName(
        qEnvironmentVariable("VELORIA_BENCH_SOUND", QStringLiteral("pink-noise")));
    return sound ? sound->choice : -1;
}

void BM_Render(benchmark::State &state, AudioFileWriter::Format format, const char *extension,
               int defaultMinutes)
{
    const int minutes = qEnvironmentVariableIsSet("VELORIA_BENCH_RENDER_MINUTES")
                            ? qEnvironmentVariableIntValue("VELORIA_BENCH_RENDER_MINUTES")
                            : defaultMinutes;
    const int sound = soundChoice();
    if (sound < 0) {
        state.SkipWithError("VELORIA_BENCH_SOUND names no sound");
        return;
    }
    QTemporaryDir dir(QStringLiteral(VELORIA_BENCH_OUTPUT_DIR "/bench_render-XXXXXX"));
    const QString output = dir.filePath(QStringLiteral("session.") + extension);
    const SessionTimeline timeline(ProgramCatalogue::entry(3).plan, minutes * 60);

    double cpu = 0.0, decode = 0.0, encode = 0.0, tone = 0.0;
    qint64 bytes = 0;
    for (auto _ : state) {
        const double start = cpuSeconds();
        AmbientLoop ambient;
        if (sound != AmbientSound::None) {
            QString error;
            ambient = AmbientLoop::load(*AmbientSound::path(VELORIA_BIN_DIR, sound), &error);
            if (ambient.isEmpty()) {
                state.SkipWithError(qPrintable("the ambient sound " + error));
                return;
            }
        }
        const double decoded = cpuSeconds();

        AudioFileWriter writer;
        QString error;
        if (!writer.open(output, format, timeline.totalFrames(), {}, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        SessionRenderer renderer(timeline, true, ambient.isEmpty() ? nullptr : &ambient);
        double writing = 0.0;
        for (;;) {
            const double before = cpuSeconds();
            if (!renderer.next())
                break;
            const double made = cpuSeconds();
            tone += made - before;
            if (!writer.write(renderer.block(), renderer.blockSize(), &error)) {
                state.SkipWithError(qPrintable(error));
                return;
            }
            writing += cpuSeconds() - made;
        }
        if (renderer.clippedFrame() >= 0) {
            state.SkipWithError("the mix reaches full scale");
            return;
        }
        const double before = cpuSeconds();
        if (!writer.commit(true, &error)) {
            state.SkipWithError(qPrintable(error));
            return;
        }
        writing += cpuSeconds() - before;
        const double end = cpuSeconds();

        cpu += end - start;
        decode += decoded - start;
        encode += writing;
        bytes = QFileInfo(output).size();
        QFile::remove(output);
    }

    const double iterations = double(state.iterations());
    const double audio = timeline.lengthSeconds();
    state.counters["audio_s"] = audio;
    state.counters["cpu_s"] = cpu / iterations;
    state.counters["x_real_time"] = audio * iterations / cpu;
    state.counters["encoder_share"] = encode / cpu;
    state.counters["tone_mix_share"] = tone / cpu;
    state.counters["decode_s"] = decode / iterations;
    state.counters["file_MiB"] = double(bytes) / (1024.0 * 1024.0);
    state.counters["peak_MiB"] = statusMiB("VmHWM");
}

} // namespace

int main(int argc, char **argv)
{
    const struct
    {
        const char *extension;
        AudioFileWriter::Format format;
        int minutes;
    } formats[] = {{"wav", AudioFileWriter::Format::Wav, 60},
                   {"flac", AudioFileWriter::Format::Flac, 60},
                   {"ogg", AudioFileWriter::Format::Ogg, 10},
                   {"mp3", AudioFileWriter::Format::Mp3, 10}};
    for (const auto &f : formats) {
        benchmark::RegisterBenchmark((std::string("BM_Render/") + f.extension).c_str(), BM_Render,
                                     f.format, f.extension, f.minutes)
            ->Iterations(1)
            ->Unit(benchmark::kSecond)
            ->UseRealTime();
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
