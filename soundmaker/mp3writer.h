#pragma once

#include "signaltools.h"

#include <string>

namespace Mp3Writer {

// Samples per channel in one MPEG-1 Layer III frame.
constexpr std::size_t frameSamples = 1152;

// Encodes one period of a loop, `signal` (44.1 kHz stereo, full scale
// +-1.0, a whole number of frameSamples long), to `path` as constant-bit-rate
// MPEG-1 Layer III at `kbitsPerSecond`, made to be played as an endless
// stream of its frames (see Mp3Frames): the file holds one frame per
// frameSamples of the signal and nothing else, no tag and no Info frame.
//
// The frames are the middle third of an encode of three periods without a
// bit reservoir, so each carries all of its own data, and a decoder passing
// from the last into the first overlaps the two as the encoder saw them. The
// periods are shifted by the encoder's and the decoder's delay, so that the
// stream decodes to the signal's own frames from frame 0 on (but for the
// first pass's first two MP3 frames or so, which the decoder starts from
// silence). Decoded once as a file, it gives exactly the signal's length.
// Returns an empty string on success, otherwise what went wrong.
std::string write(const std::string &path, const StereoSignal &signal, int kbitsPerSecond);

} // namespace Mp3Writer
