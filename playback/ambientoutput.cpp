/*
 * Replaces the player's audio output when the default device has changed, carrying over the old
 * one's category and volume.
 */
#include "ambientoutput.h"

#include <phonon/AudioOutput>
#include <phonon/MediaObject>
#include <phonon/Path>

AmbientOutput::AmbientOutput(Phonon::MediaObject *player) : media(player) {}

void AmbientOutput::followDefaultDevice()
{
    if (!lastDefault.changed())
        return;
    lastDefault.follow();
    Phonon::Path path = media->outputPaths().value(0);
    auto *old = dynamic_cast<Phonon::AudioOutput *>(path.sink());
    auto *fresh = new Phonon::AudioOutput(old ? old->category() : Phonon::MusicCategory, media);
    if (old)
        fresh->setVolume(old->volume());
    // Whichever output ends up off the path is deleted, so one remains either way.
    if (path.reconnect(media, fresh))
        delete old;
    else
        delete fresh;
}
