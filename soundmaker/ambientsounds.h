#pragma once

#include "signaltools.h"

#include <cstddef>
#include <string>

// The program's four ambient loops. Each is synthesised deterministically
// from a fixed seed, is exactly loopFrames long at 44.1 kHz stereo, repeats
// seamlessly (its last frame flows into its first), is brought to
// targetRmsDbfs, well below the binaural tone, and has its peaks shaped so
// that the file, as decoded, stays at or below decodedPeakLimit.
namespace AmbientSounds {

enum class Sound
{
    PinkNoise,
    Water,
    Rain,
    Lullaby
};

// 3456 MP3 frames of 1152 samples, 3 981 312 frames or about 90.3 s: a whole
// number of MP3 frames, so that the encoded frames of one pass follow each
// other as an endless stream, and 2^14 * 3^5, so that the noise beds can be
// shaped over the whole loop with one transform.
constexpr std::size_t loopFrames = 3456 * 1152;

// The level each sound is brought to before its peaks are shaped; shaping
// takes some of it off again.
constexpr double targetRmsDbfs = -21.5;

// The largest magnitude any decoded sample may have, as a share of full
// scale. The binaural tone with the secondary tone reaches 0.8 and the server
// adds the two streams, so tone and ambient sound stay below full scale at
// every instant.
constexpr double decodedPeakLimit = 0.19;
// The band the sound maker brings the decoded peak into: below the limit by
// enough for decoders to differ a little, and no lower than needed, so that
// each sound is as loud as the limit allows.
constexpr double decodedPeakAimLow = 0.175;
constexpr double decodedPeakAimHigh = 0.185;

// "pinknoise", "water", "rain", "lullaby": the file's base name.
std::string name(Sound sound);

// Parses a base name as given by name(); returns false for any other text.
bool fromName(const std::string &text, Sound &sound);

// The sound as composed, at whatever level its parts give it.
StereoSignal compose(Sound sound);

// The sound as the program plays it: `composed` brought to targetRmsDbfs, with
// no sample above `ceiling` (a share of full scale). The noise beds have their
// highest peaks bent round first (a soft limit, which leaves noise sounding
// as it did) and then, like the lullaby, go through a look-ahead limiter,
// which lowers the gain smoothly around each remaining peak and leaves the
// waveform's shape alone. Both work round the loop, so the seam stays
// seamless; neither changes the pink noise's slope.
StereoSignal level(const StereoSignal &composed, Sound sound, double ceiling);

// Where the sound maker starts looking for the ceiling that brings the
// decoded peak into the aimed band: the MP3 codec adds noise of its own, more
// to noise-like sounds, so their ceiling lies well below the decoded limit.
double firstCeiling(Sound sound);

} // namespace AmbientSounds
