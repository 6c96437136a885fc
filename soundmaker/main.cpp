// soundmaker: synthesises one of the program's ambient loops and writes it as
// an MP3 file.
//
//   soundmaker pinknoise|water|rain|lullaby OUTPUT.mp3
//   soundmaker fixture OUTPUT.mp3
//
// "fixture" is no ambient sound but the tests' loop: 1.28 s of a steady 1 kHz
// sine at -12 dBFS peak in both channels, 1280 whole cycles in 49 whole MP3
// frames (56 448 frames), so that a loop played without a gap is one
// unbroken tone and any gap or slip at its seam shows as a dip or a jump in
// phase.
//
// The output appears complete or not at all: it is written beside its final
// name and renamed into place.

#include "ambientsounds.h"
#include "mp3levels.h"
#include "mp3writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr double fixtureHz = 1000.0;
constexpr std::size_t fixtureFrames = 49 * Mp3Writer::frameSamples;
constexpr double fixturePeak = 0.25; // -12 dBFS
constexpr int maxAttempts = 6;

StereoSignal fixture()
{
    StereoSignal signal(fixtureFrames);
    const double step = 6.283185307179586 * fixtureHz / SignalTools::sampleRate;
    for (std::size_t i = 0; i < fixtureFrames; ++i) {
        const float sample = static_cast<float>(fixturePeak * std::sin(step * double(i)));
        signal.left[i] = sample;
        signal.right[i] = sample;
    }
    return signal;
}

} // namespace

int main(int argc, char **argv)
{
    AmbientSounds::Sound sound = AmbientSounds::Sound::PinkNoise;
    const bool isFixture = argc == 3 && std::strcmp(argv[1], "fixture") == 0;
    if (argc != 3 || (!isFixture && !AmbientSounds::fromName(argv[1], sound))) {
        std::fprintf(stderr, "usage: %s pinknoise|water|rain|lullaby|fixture OUTPUT.mp3\n",
                     argv[0]);
        return 2;
    }
    const std::string output = argv[2];
    const std::string partial = output + ".part";

    // An ambient sound is encoded, decoded and measured, and its ceiling
    // moved until the decoded peak lies in the aimed band: what the codec
    // adds depends on the sound, so only the decoded file can tell.
    const StereoSignal composed = isFixture ? StereoSignal() : AmbientSounds::compose(sound);
    double ceiling = isFixture ? 1.0 : AmbientSounds::firstCeiling(sound);
    StereoSignal signal;
    Mp3Levels levels;
    for (int attempt = 1;; ++attempt) {
        signal = isFixture ? fixture() : AmbientSounds::level(composed, sound, ceiling);
        const std::string error = Mp3Writer::write(partial, signal, 192);
        if (!error.empty()) {
            std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
            std::remove(partial.c_str());
            return 1;
        }
        if (isFixture) {
            break;
        }
        levels = Mp3Levels::measure(partial);
        if (!levels.error.empty()) {
            std::fprintf(stderr, "%s: %s does not decode: %s\n", argv[0], partial.c_str(),
                         levels.error.c_str());
            std::remove(partial.c_str());
            return 1;
        }
        const bool tooLoud = levels.peak > AmbientSounds::decodedPeakAimHigh;
        const bool tooQuiet = levels.peak < AmbientSounds::decodedPeakAimLow &&
                              ceiling < AmbientSounds::decodedPeakLimit;
        if (!tooLoud && !tooQuiet) {
            break;
        }
        if (attempt == maxAttempts) {
            std::fprintf(stderr, "%s: %s: the decoded peak is still %.4f after %d attempts\n",
                         argv[0], argv[1], levels.peak, attempt);
            std::remove(partial.c_str());
            return 1;
        }
        const double aim =
            0.5 * (AmbientSounds::decodedPeakAimLow + AmbientSounds::decodedPeakAimHigh);
        ceiling = std::min(ceiling * aim / levels.peak, AmbientSounds::decodedPeakLimit);
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot rename %s to %s\n", argv[0], partial.c_str(),
                     output.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    std::printf("%s: %.1f s, peak %.1f dBFS, RMS %.1f dBFS before encoding", argv[1],
                static_cast<double>(signal.frames()) / SignalTools::sampleRate,
                SignalTools::peakDbfs(signal), SignalTools::rmsDbfs(signal));
    if (!isFixture) {
        std::printf("; decoded peak %.4f of full scale, RMS %.2f dBFS (ceiling %.4f)", levels.peak,
                    levels.rmsDbfs, ceiling);
    }
    std::printf("\n");
    return 0;
}
