#include "mediacontrols.h"

#include "mprisadaptors.h"

#include <QCoreApplication>
#include <QDBusMessage>

#include <utility>

const char MediaControls::objectPath[] = "/org/mpris/MediaPlayer2";
const char MediaControls::playerInterface[] = "org.mpris.MediaPlayer2.Player";
const char MediaControls::serviceName[] = "org.mpris.MediaPlayer2.veloria";

MediaControls::MediaControls(Identity identity, std::function<qint64()> elapsedMs, QObject *parent)
    : QObject(parent), m_identity(std::move(identity)), m_elapsedMs(std::move(elapsedMs)),
      m_bus(QString())
{
    new MprisRootAdaptor(this);
    new MprisPlayerAdaptor(this);
}

MediaControls::~MediaControls()
{
    if (m_busName.isEmpty())
        return;
    m_bus.unregisterObject(QLatin1String(objectPath));
    m_bus.unregisterService(m_busName);
}

bool MediaControls::registerOn(QDBusConnection bus)
{
    if (!m_busName.isEmpty() || !bus.isConnected() ||
        !bus.registerObject(QLatin1String(objectPath), this, QDBusConnection::ExportAdaptors))
        return false;
    // The standard's name for a second copy of a player: its own suffix.
    const QString names[] = {
        QLatin1String(serviceName),
        QStringLiteral("%1.instance%2")
            .arg(QLatin1String(serviceName))
            .arg(QCoreApplication::applicationPid()),
    };
    for (const QString &name : names) {
        // Not queued: a name taken stays with its owner.
        if (bus.registerService(name)) {
            m_bus = bus;
            m_busName = name;
            return true;
        }
    }
    bus.unregisterObject(QLatin1String(objectPath));
    return false;
}

qint64 MediaControls::positionUs() const
{
    return m_state.playing && m_elapsedMs ? m_elapsedMs() * 1000 : 0;
}

void MediaControls::show(const MediaState &state)
{
    const QVariantMap changed = MediaStateMap::changedProperties(m_state, state);
    m_state = state;
    if (changed.isEmpty() || m_busName.isEmpty())
        return;
    QDBusMessage signal = QDBusMessage::createSignal(
        QLatin1String(objectPath), QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("PropertiesChanged"));
    signal << QLatin1String(playerInterface) << changed << QStringList();
    m_bus.send(signal);
}

void MediaControls::play()
{
    if (!m_state.playing && MediaStateMap::canPlay(m_state))
        emit playRequested();
}

void MediaControls::playPause()
{
    if (m_state.playing)
        emit stopRequested();
    else
        play();
}

void MediaControls::stop()
{
    if (m_state.playing)
        emit stopRequested();
}
