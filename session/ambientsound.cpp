/*
 * Looks up the fixed table of ambient sounds, by exact, case-sensitive name or by index.
 */
#include "ambientsound.h"

const AmbientSound::Sound *AmbientSound::byName(const QString &name)
{
    for (const Sound &sound : sounds) {
        if (name == QLatin1String(sound.name))
            return &sound;
    }
    return nullptr;
}

std::optional<QString> AmbientSound::path(const QString &applicationDir, int index)
{
    // The range test must come first, as it guards the table access after it.
    if (index < 0 || index >= int(sounds.size()) || !sounds[size_t(index)].file)
        return std::nullopt;
    return applicationDir + QLatin1String("/../Resources/") +
           QLatin1String(sounds[size_t(index)].file);
}
