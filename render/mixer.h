#pragma once

#include <QtGlobal>

// The binaural tone and the ambient sound summed as the audio server sums the
// window's two streams: sample by sample, at unity gain.
namespace Mixer {

// The magnitude from which a sample is at full scale.
constexpr int fullScale = 32767;

// Writes `frames` stereo frames of tone + ambient into `out`. `tone` is the
// generator's little-endian PCM (4 bytes a frame), `ambient` interleaved
// 16-bit frames, or null for no ambient sound. Returns the index of the first
// frame holding a sum at or beyond full scale (+32767 or -32767), whose
// samples `out` then holds cut to 16 bits, or -1 when every sum stays inside.
qint64 mix(const char *tone, const qint16 *ambient, qint16 *out, int frames);

} // namespace Mixer
