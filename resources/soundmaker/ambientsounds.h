#pragma once

#include "signaltools.h"

#include <cstddef>
#include <string>

// The program's four ambient loops. Each is synthesised deterministically
// from a fixed seed, is exactly loopFrames long at 44.1 kHz stereo, repeats
// seamlessly (its last frame flows into its first) and is normalised to
// targetRmsDbfs, well below the binaural tone.
namespace AmbientSounds {

enum class Sound
{
    PinkNoise,
    Water,
    Rain,
    Lullaby
};

// 2^22 frames, about 95.1 s: a power of two so that the noise beds can be
// shaped over the whole loop with one transform.
constexpr std::size_t loopFrames = std::size_t(1) << 22;

constexpr double targetRmsDbfs = -21.5;

// Upper bound for any synthesised sample before encoding; the limiter's
// knee lies below it. Leaves the MP3 codec room to overshoot while the
// decoded file still peaks at or below -3 dBFS.
constexpr double ceilingDbfs = -6.0;

// "pinknoise", "water", "rain", "lullaby": the file's base name.
std::string name(Sound sound);

// Parses a base name as given by name(); returns false for any other text.
bool fromName(const std::string &text, Sound &sound);

StereoSignal synthesize(Sound sound);

} // namespace AmbientSounds
