#include "mprisadaptors.h"

#include "mediacontrols.h"

MprisRootAdaptor::MprisRootAdaptor(MediaControls *controls)
    : QDBusAbstractAdaptor(controls), m_controls(controls)
{
}

QString MprisRootAdaptor::identity() const
{
    return m_controls->identity().name;
}

QString MprisRootAdaptor::desktopEntry() const
{
    return m_controls->identity().desktopEntry;
}

void MprisRootAdaptor::Raise()
{
    emit m_controls->raiseRequested();
}

void MprisRootAdaptor::Quit()
{
    emit m_controls->quitRequested();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MediaControls *controls)
    : QDBusAbstractAdaptor(controls), m_controls(controls)
{
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return MediaStateMap::playbackStatus(m_controls->state());
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return MediaStateMap::metadata(m_controls->state());
}

qlonglong MprisPlayerAdaptor::position() const
{
    return m_controls->positionUs();
}

bool MprisPlayerAdaptor::canPlay() const
{
    return MediaStateMap::canPlay(m_controls->state());
}

void MprisPlayerAdaptor::Pause()
{
    m_controls->stop();
}

void MprisPlayerAdaptor::PlayPause()
{
    m_controls->playPause();
}

void MprisPlayerAdaptor::Stop()
{
    m_controls->stop();
}

void MprisPlayerAdaptor::Play()
{
    m_controls->play();
}

void MprisPlayerAdaptor::Seek(qlonglong offset)
{
    Q_UNUSED(offset); // CanSeek is false
}

void MprisPlayerAdaptor::SetPosition(const QDBusObjectPath &trackId, qlonglong position)
{
    Q_UNUSED(trackId);
    Q_UNUSED(position);
}

void MprisPlayerAdaptor::OpenUri(const QString &uri)
{
    Q_UNUSED(uri); // no scheme is supported
}
