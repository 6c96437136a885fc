#pragma once

#include <QString>

#include <array>
#include <optional>

// The ambient sounds, in one table: the order of the window's sound box
// (index 0 first), the names the renderer's command line takes, and the files
// the build makes, which lie at <application dir>/../Resources/<file>.
namespace AmbientSound {

enum Choice
{
    PinkNoise = 0,
    Water = 1,
    Rain = 2,
    Lullaby = 3,
    None = 4
};

struct Sound
{
    Choice choice;
    const char *name;  // on the command line
    const char *label; // the sound box's item
    const char *file;  // in Resources/; null for "None", which has none
};

inline constexpr std::array<Sound, 5> sounds{{
    {PinkNoise, "pink-noise", "Pink Noise", "pinknoise.mp3"},
    {Water, "water", "Water", "water.mp3"},
    {Rain, "rain", "Rain", "rain.mp3"},
    {Lullaby, "lullaby", "Lullaby", "lullaby.mp3"},
    {None, "none", "None", nullptr},
}};

// The sound whose command-line name is `name`, or null.
const Sound *byName(const QString &name);
// The path of the sound file for a sound box index; none for "None" and any
// index out of range.
std::optional<QString> path(const QString &applicationDir, int index);

} // namespace AmbientSound
