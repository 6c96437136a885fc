/*
 * Exports a media player on D-Bus and keeps the state last given to show(), against which play and
 * stop requests are checked. Those requests only emit signals; the state stays as it was until
 * show() is called again. heldName doubles as the registered flag: while it is empty, show()
 * stores the state without sending anything.
 */
#include "mediacontrols.h"

#include "mprisadaptors.h"

#include <QCoreApplication>
#include <QDBusMessage>

#include <utility>

const char MediaControls::objectPath[] = "/org/mpris/MediaPlayer2";
const char MediaControls::playerInterface[] = "org.mpris.MediaPlayer2.Player";
const char MediaControls::serviceName[] = "org.mpris.MediaPlayer2.veloria";

MediaControls::MediaControls(Identity identity, std::function<qint64()> elapsedMs, QObject *parent)
    : QObject(parent), givenIdentity(std::move(identity)), readElapsedMs(std::move(elapsedMs)),
      heldBus(QString())
{
    // Children of this object, made before registerOn() because ExportAdaptors publishes the
    // adaptors it finds here.
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
}

MediaControls::~MediaControls()
{
    if (heldName.isEmpty())
        return;
    heldBus.unregisterObject(QLatin1String(objectPath));
    heldBus.unregisterService(heldName);
}

bool MediaControls::registerOn(QDBusConnection bus)
{
    // The object goes up before the name, so whoever sees the name appear can already reach it.
    if (!heldName.isEmpty() || !bus.isConnected() ||
        !bus.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportAdaptors))
        return false;
    // The standard's name for a second copy of a player: its own suffix.
    const QString names[] = {
        QLatin1String(serviceName),
        QStringLiteral("%1.instance%2")
            .arg(QLatin1String(serviceName))
            .arg(QCoreApplication::applicationPid()),
    };
    // In process 4321 the second try is org.mpris.MediaPlayer2.veloria.instance4321.
    for (const QString &name : names) {
        // Not queued: a name taken stays with its owner.
        if (bus.registerService(name)) {
            heldBus = bus;
            heldName = name;
            return true;
        }
    }
    bus.unregisterObject(QLatin1String(objectPath));
    return false;
}

qint64 MediaControls::positionUs() const
{
    // 1500 ms elapsed gives 1500000; when stopped, or without a reader, 0.
    return shownState.playing && readElapsedMs ? readElapsedMs() * 1000 : 0;
}

void MediaControls::show(const MediaState &state)
{
    const QVariantMap changed = MediaStateMap::changedProperties(shownState, state);
    // Stored before any return, so the next call compares against this state even if nothing was
    // sent.
    shownState = state;
    if (changed.isEmpty() || heldName.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(objectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QLatin1String(playerInterface) << changed << QStringList();
    heldBus.send(signal);
}

void MediaControls::play()
{
    if (!shownState.playing && MediaStateMap::canPlay(shownState))
        emit playRequested();
}

void MediaControls::playPause()
{
    if (shownState.playing)
        emit stopRequested();
    else
        play();
}

void MediaControls::stop()
{
    if (shownState.playing)
        emit stopRequested();
}
