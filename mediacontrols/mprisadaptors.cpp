/*
 * Forwards what arrives on the bus to the MediaControls object behind both adaptors. Property
 * reads go through its state() or identity(), player values by way of MediaStateMap; nothing is
 * cached here, so a read gives the state shown at that moment. Player calls go to its slots, while
 * Raise and Quit emit its signals directly, with no check of the state.
 */
#include "mprisadaptors.h"

#include "mediacontrols.h"

MprisRootAdaptor::MprisRootAdaptor(MediaControls *controls)
    : QDBusAbstractAdaptor(controls), mediaControls(controls)
{
}

QString MprisRootAdaptor::identity() const
{
    return mediaControls->identity().name;
}

QString MprisRootAdaptor::desktopEntry() const
{
    return mediaControls->identity().desktopEntry;
}

void MprisRootAdaptor::Raise()
{
    emit mediaControls->raiseRequested();
}

void MprisRootAdaptor::Quit()
{
    emit mediaControls->quitRequested();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(MediaControls *controls)
    : QDBusAbstractAdaptor(controls), mediaControls(controls)
{
}

QString MprisPlayerAdaptor::playbackStatus() const
{
    return MediaStateMap::playbackStatus(mediaControls->state());
}

QVariantMap MprisPlayerAdaptor::metadata() const
{
    return MediaStateMap::metadata(mediaControls->state());
}

qlonglong MprisPlayerAdaptor::position() const
{
    return mediaControls->positionUs();
}

bool MprisPlayerAdaptor::canPlay() const
{
    return MediaStateMap::canPlay(mediaControls->state());
}

// A session is not held and resumed: Pause takes the same path as Stop, so a later Play is a new
// request to start.
void MprisPlayerAdaptor::Pause()
{
    mediaControls->stop();
}

void MprisPlayerAdaptor::PlayPause()
{
    mediaControls->playPause();
}

void MprisPlayerAdaptor::Stop()
{
    mediaControls->stop();
}

void MprisPlayerAdaptor::Play()
{
    mediaControls->play();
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
