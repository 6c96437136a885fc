#pragma once

#include "signaltools.h"

#include <string>

namespace Mp3Writer {

// Encodes `signal` (44.1 kHz stereo, full scale +-1.0) to `path` as
// constant-bit-rate MPEG-1 Layer III at `kbitsPerSecond`. The first frame is
// an Info (LAME) tag that records the encoder delay and padding, so decoders
// that honour it return exactly the signal's frames and a loop plays without
// a gap. Returns an empty string on success, otherwise what went wrong.
std::string write(const std::string &path, const StereoSignal &signal, int kbitsPerSecond);

} // namespace Mp3Writer
