#pragma once

#include <QString>

// Where the ambient sounds live: <application dir>/../Resources/<file>. The
// choices are the ambient combo box's items, in order.
namespace AmbientSound {

enum Choice
{
    PinkNoise = 0,
    Water = 1,
    Rain = 2,
    Lullaby = 3,
    None = 4
};

// The path of the sound for a combo box index. Index 4 ("None") and any index
// out of range give the bare application directory, which names no sound.
QString path(const QString &applicationDir, int index);

} // namespace AmbientSound
