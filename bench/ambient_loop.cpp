// Plays one sound file in a loop exactly as the program plays its ambient
// sound (AmbientPlayer), with no other part of the program, so that what the
// sound back end keeps per pass can be measured on its own.
//
//   ambient_loop FILE SECONDS
//
// Prints the passes heard and the resident memory every 30 s and after
// SECONDS, with the growth since the end of the first pass and per pass; then
// stops and deletes the player and prints the resident memory once more. Run
// under GStreamer's leaks tracer with GST_LEAKS_TRACER_SIG=1, it also has the
// tracer list the elements alive just before the player is deleted (and the
// tracer lists those still alive at exit):
//   GST_TRACERS='leaks(filters=GstElement)' GST_LEAKS_TRACER_SIG=1
//   GST_DEBUG=GST_TRACER:7,leaks:7 GST_DEBUG_FILE=objects.log ambient_loop FILE SECONDS
// (bench/figures.sh BUILD_DIR --loop does this and counts them).

#include "ambientplayer.h"
#include "mp3frames.h"
#include "procstatus.h"

#include <phonon/MediaObject>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Length of one pass of a file's loop in ms; 0 when it has none.
double loopMs(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0.0;
    const Mp3Frames::Stream stream = Mp3Frames::audioFrames(file.readAll());
    return stream.frameCount == 0
               ? 0.0
               : double(stream.frameCount) * stream.samplesPerFrame * 1000.0 / stream.sampleRate;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("ambient_loop"));
    if (argc != 3 || std::atoi(argv[2]) <= 0) {
        std::fprintf(stderr, "usage: %s FILE SECONDS\n", argv[0]);
        return 2;
    }
    const QString file = QString::fromLocal8Bit(argv[1]);
    const int seconds = std::atoi(argv[2]);
    const double passMs = loopMs(file);
    if (passMs <= 0.0) {
        std::fprintf(stderr, "%s: %s holds no MP3 frames to loop\n", argv[0], argv[1]);
        return 1;
    }

    auto player = std::make_unique<AmbientPlayer>(file);
    QElapsedTimer clock;
    clock.start();
    double firstPassMiB = 0.0;
    int heardBefore = 0; // passes heard before the player was deleted
    auto passes = [&] {
        if (player && player->hasMediaObject()) {
            // Asked on the player's thread, where the media object lives.
            qint64 heardMs = 0;
            player->withMediaObject(
                [&heardMs](Phonon::MediaObject *media) { heardMs = media->currentTime(); });
            heardBefore = int(double(heardMs) / passMs);
        }
        return heardBefore;
    };
    auto report = [&](const char *what) {
        const double rss = statusMiB("VmRSS");
        const int heard = passes();
        std::printf("t=%5.0f s  %-14s passes %4d  VmRSS %.2f MiB", clock.elapsed() / 1000.0, what,
                    heard, rss);
        if (firstPassMiB > 0.0 && heard > 1)
            std::printf("  since the first pass %+.2f MiB, %+.2f KiB a pass", rss - firstPassMiB,
                        (rss - firstPassMiB) * 1024.0 / (heard - 1));
        std::printf("\n");
        std::fflush(stdout);
    };
    QTimer firstPass;
    QObject::connect(&firstPass, &QTimer::timeout, [&] {
        if (passes() >= 1) {
            firstPass.stop();
            firstPassMiB = statusMiB("VmRSS");
            report("first pass");
        }
    });
    firstPass.start(10);
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { report("playing"); });
    sampler.start(30000);

    QTimer::singleShot(seconds * 1000, [&] {
        sampler.stop();
        report("playing");
        if (qEnvironmentVariableIsSet("GST_LEAKS_TRACER_SIG"))
            std::raise(SIGUSR1); // the tracer lists what is alive now
        QTimer::singleShot(1000, [&] {
            player.reset(); // stops and deletes the media object and its audio output
            QTimer::singleShot(3000, [&] {
                report("player deleted");
                app.quit();
            });
        });
    });
    player->start();
    return app.exec();
}
