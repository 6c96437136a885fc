// Plays one sound file in a loop the way the program loops its ambient sound
// (the file queued again each time the back end announces its end), with no
// other part of the program, so that what the sound back end keeps per pass
// can be measured on its own.
//
//   ambient_loop FILE SECONDS
//
// Prints the passes and the resident memory every 30 s and after SECONDS, then
// stops and deletes the player and prints the resident memory once more. Run
// under GStreamer's leaks tracer with GST_LEAKS_TRACER_SIG=1, it also has the
// tracer list the elements alive just before the player is deleted (and the
// tracer lists those still alive at exit):
//   GST_TRACERS='leaks(filters=GstElement)' GST_LEAKS_TRACER_SIG=1
//   GST_DEBUG=GST_TRACER:7,leaks:7 GST_DEBUG_FILE=objects.log ambient_loop FILE SECONDS
// (bench/figures.sh BUILD_DIR --loop does this and counts them).

#include "procstatus.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QUrl>
#include <phonon/MediaObject>

#include <csignal>
#include <cstdio>
#include <cstdlib>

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

    Phonon::MediaObject *player =
        Phonon::createPlayer(Phonon::MusicCategory, Phonon::MediaSource(QUrl::fromLocalFile(file)));
    int passes = 0;
    QObject::connect(player, &Phonon::MediaObject::aboutToFinish, [&] {
        ++passes;
        player->enqueue(player->currentSource());
    });

    QElapsedTimer clock;
    clock.start();
    auto report = [&](const char *what) {
        std::printf("t=%5.0f s  %-14s passes %3d  VmRSS %.1f MiB\n", clock.elapsed() / 1000.0, what,
                    passes, statusMiB("VmRSS"));
        std::fflush(stdout);
    };
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { report("playing"); });
    sampler.start(30000);

    QTimer::singleShot(seconds * 1000, [&] {
        sampler.stop();
        report("playing");
        if (qEnvironmentVariableIsSet("GST_LEAKS_TRACER_SIG"))
            std::raise(SIGUSR1); // the tracer lists what is alive now
        QTimer::singleShot(1000, [&] {
            player->stop();
            delete player; // and its audio output, a child
            player = nullptr;
            QTimer::singleShot(3000, [&] {
                report("player deleted");
                app.quit();
            });
        });
    });
    player->play();
    return app.exec();
}
