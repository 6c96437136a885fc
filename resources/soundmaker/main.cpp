// soundmaker: synthesises one of the program's ambient loops and writes it as
// an MP3 file.
//
//   soundmaker pinknoise|water|rain|lullaby OUTPUT.mp3
//
// The output appears complete or not at all: it is written beside its final
// name and renamed into place.

#include "ambientsounds.h"
#include "mp3writer.h"

#include <cstdio>
#include <string>

int main(int argc, char **argv)
{
    AmbientSounds::Sound sound;
    if (argc != 3 || !AmbientSounds::fromName(argv[1], sound)) {
        std::fprintf(stderr, "usage: %s pinknoise|water|rain|lullaby OUTPUT.mp3\n", argv[0]);
        return 2;
    }
    const std::string output = argv[2];
    const std::string partial = output + ".part";

    const StereoSignal signal = AmbientSounds::synthesize(sound);
    const std::string error = Mp3Writer::write(partial, signal, 192);
    if (!error.empty()) {
        std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    if (std::rename(partial.c_str(), output.c_str()) != 0) {
        std::fprintf(stderr, "%s: cannot rename %s to %s\n", argv[0], partial.c_str(),
                     output.c_str());
        std::remove(partial.c_str());
        return 1;
    }
    std::printf("%s: %.1f s, peak %.1f dBFS, RMS %.1f dBFS before encoding\n", argv[1],
                static_cast<double>(signal.frames()) / SignalTools::sampleRate,
                SignalTools::peakDbfs(signal), SignalTools::rmsDbfs(signal));
    return 0;
}
