#pragma once

#include "defaultoutputdevice.h"

namespace Phonon {
class AudioOutput;
class MediaObject;
} // namespace Phonon

// The ambient sound's way to the listener: the audio output of a Phonon media
// object, kept on the output device that is the system's default when the
// sound starts. Before each start the output is made anew when the default
// device changed since the sound last started; otherwise it is kept. A fresh
// output is what follows the default: the media back end keeps an output on
// the sink it first played on (a player whose first sound played on the
// speakers plays there again after headphones became the default, and fails
// once the speakers are gone).
//
// The ambient player's thread (AmbientPlayback). Does not own the player; the audio output it
// makes belongs to the player's path. Why: docs/design.md, "Output devices".
class AmbientOutput
{
public:
    // `player` plays through the one audio output on its path, as
    // Phonon::createPlayer() makes it; the player must outlive this object.
    explicit AmbientOutput(Phonon::MediaObject *player);

    // Call while the player is stopped, just before it plays.
    void followDefaultDevice();

private:
    Phonon::MediaObject *media;
    DefaultOutputDevice lastDefault; // the default device when the sound last started
};
