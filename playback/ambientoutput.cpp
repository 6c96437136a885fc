#include "ambientoutput.h"

#include <phonon/AudioOutput>
#include <phonon/MediaObject>
#include <phonon/Path>

AmbientOutput::AmbientOutput(Phonon::MediaObject *player) : m_player(player) {}

void AmbientOutput::followDefaultDevice()
{
    if (!m_default.changed())
        return;
    m_default.follow();
    Phonon::Path path = m_player->outputPaths().value(0);
    auto *old = dynamic_cast<Phonon::AudioOutput *>(path.sink());
    auto *fresh = new Phonon::AudioOutput(old ? old->category() : Phonon::MusicCategory, m_player);
    if (old)
        fresh->setVolume(old->volume());
    if (path.reconnect(m_player, fresh))
        delete old;
    else
        delete fresh;
}
