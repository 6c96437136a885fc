#include "ambientplayer.h"

#include "ambientplayback.h"
#include "defaultoutputdevice.h"
#include "mp3frames.h"

#include <phonon/phononnamespace.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>

#include <algorithm>

namespace {

// The properties Phonon's PulseAudio support puts into the environment, for
// every stream of the process to carry.
const char nameVariable[] = "PULSE_PROP_OVERRIDE_application.name";
const char versionVariable[] = "PULSE_PROP_OVERRIDE_application.version";
const char iconVariable[] = "PULSE_PROP_OVERRIDE_application.icon_name";
// Phonon's switch for its PulseAudio support.
const char pulseSupportVariable[] = "PHONON_PULSEAUDIO_DISABLE";
// The role of every stream of the process that names none itself, and the
// list of properties where a user may have given one.
const char roleVariable[] = "PULSE_PROP_media.role";
const char propertiesVariable[] = "PULSE_PROP";

void setUnlessSet(const char *variable, const QString &value)
{
    if (!value.isEmpty() && !qEnvironmentVariableIsSet(variable))
        qputenv(variable, value.toUtf8());
}

// The loop frames of a file; empty when there is none ("None"), or it cannot
// be read or holds none.
QByteArray loopFramesOf(const QString &path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return Mp3Frames::audioFrames(file.readAll()).frames;
}

AmbientPlayer::State stateOf(Phonon::State state)
{
    switch (state) {
    case Phonon::LoadingState:
        return AmbientPlayer::State::Loading;
    case Phonon::StoppedState:
        return AmbientPlayer::State::Stopped;
    case Phonon::PlayingState:
        return AmbientPlayer::State::Playing;
    case Phonon::BufferingState:
        return AmbientPlayer::State::Buffering;
    case Phonon::PausedState:
        return AmbientPlayer::State::Paused;
    case Phonon::ErrorState:
        return AmbientPlayer::State::Failed;
    }
    return AmbientPlayer::State::Failed;
}

} // namespace

AmbientPlayer::AmbientPlayer(const QString &soundFile, QObject *parent)
    : QObject(parent), file(soundFile)
{
    // Before the player's threads start.
    prepareEnvironment();
    thread = std::make_unique<AudioThread>(QStringLiteral("ambient sound"));
    const QByteArray frames = loopFramesOf(soundFile);
    looping = !frames.isEmpty();
    qRegisterMetaType<Phonon::State>();
    qRegisterMetaType<State>();
    playback = new AmbientPlayback(frames);
    connect(playback, &AmbientPlayback::made, this, [this](Phonon::State state) {
        made = true;
        lastState = stateOf(state);
    });
    connect(playback, &AmbientPlayback::stateChanged, this,
            [this](Phonon::State state, Phonon::State previous) {
                lastState = stateOf(state);
                emit stateChanged(lastState, stateOf(previous));
            });
    connect(playback, &AmbientPlayback::aboutToFinish, this, &AmbientPlayer::aboutToFinish);
    thread->adopt(playback);
    // A server that does not answer may refuse every connection meanwhile,
    // and a back end loaded then never plays: the media object is made once
    // the server has answered, on the player's thread.
    AmbientPlayback *to = playback;
    DefaultOutputDevice::whenServerAnswers(playback, [to] { to->makePlayer(); });
}

void AmbientPlayer::prepareEnvironment()
{
    // Phonon's own rules for the values.
    QString name = QCoreApplication::applicationName();
    if (name.isEmpty())
        name = QCoreApplication::applicationFilePath();
    QString icon = QGuiApplication::windowIcon().name();
    if (icon.isEmpty())
        icon = QCoreApplication::applicationName().toLower();
    prepareEnvironment(name, QCoreApplication::applicationVersion(), icon);
}

void AmbientPlayer::prepareEnvironment(const QString &applicationName, const QString &version,
                                       const QString &iconName)
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    setUnlessSet(nameVariable, applicationName);
    setUnlessSet(versionVariable, version);
    setUnlessSet(iconVariable, iconName);
    if (!qgetenv(propertiesVariable).contains("media.role"))
        setUnlessSet(roleVariable, QStringLiteral("music"));
    qputenv(pulseSupportVariable, "1");
}

AmbientPlayer::~AmbientPlayer()
{
    end();
    thread->finish(int(std::max<qint64>(0, finishTimeoutMs - ended.elapsed())));
}

void AmbientPlayer::end()
{
    if (ended.isValid())
        return;
    ended.start();
    running = false;
    // Nothing more of the player's thread reaches this object; its own
    // destructor stops the sound.
    disconnect(playback, nullptr, this, nullptr);
    thread->end();
}

void AmbientPlayer::choose(const QString &soundFile)
{
    if (ended.isValid())
        return;
    file = soundFile;
    const QByteArray frames = loopFramesOf(soundFile);
    looping = !frames.isEmpty();
    AmbientPlayback *to = playback;
    QMetaObject::invokeMethod(
        playback, [to, frames] { to->choose(frames); }, Qt::QueuedConnection);
}

void AmbientPlayer::start()
{
    if (ended.isValid())
        return;
    running = true;
    QMetaObject::invokeMethod(playback, &AmbientPlayback::start, Qt::QueuedConnection);
}

void AmbientPlayer::stop()
{
    if (ended.isValid())
        return;
    running = false;
    QMetaObject::invokeMethod(playback, &AmbientPlayback::stop, Qt::QueuedConnection);
}

bool AmbientPlayer::retryPending() const
{
    bool pending = false;
    if (ended.isValid())
        return pending;
    AmbientPlayback *of = playback;
    QMetaObject::invokeMethod(
        playback, [of, &pending] { pending = of->retryPending(); }, Qt::BlockingQueuedConnection);
    return pending;
}

void AmbientPlayer::withMediaObject(const std::function<void(Phonon::MediaObject *)> &work) const
{
    if (ended.isValid()) {
        work(nullptr);
        return;
    }
    AmbientPlayback *of = playback;
    QMetaObject::invokeMethod(
        playback, [of, &work] { work(of->mediaObject()); }, Qt::BlockingQueuedConnection);
}
