#include "ambientsound.h"

QString AmbientSound::path(const QString &applicationDir, int index)
{
    static const char *const suffixes[] = {
        "/../Resources/pinknoise.mp3",
        "/../Resources/water.mp3",
        "/../Resources/rain.mp3",
        "/../Resources/lullaby.mp3",
    };
    if (index < 0 || index >= int(sizeof suffixes / sizeof *suffixes))
        return applicationDir;
    return applicationDir + QLatin1String(suffixes[index]);
}
