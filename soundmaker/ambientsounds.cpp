#include "ambientsounds.h"

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <vector>

using namespace SignalTools;

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr double twoPi = 2.0 * pi;
constexpr double rate = sampleRate;
constexpr std::size_t frames = AmbientSounds::loopFrames;

double loopSeconds()
{
    return static_cast<double>(frames) / rate;
}

constexpr std::size_t controlPoints = frames / controlStep;

// A sinusoid that completes a whole number of cycles per loop, at control
// grid point `point`.
double loopSine(std::size_t point, int cyclesPerLoop, double phase)
{
    return std::sin(twoPi * cyclesPerLoop * static_cast<double>(point) / controlPoints + phase);
}

// Half-cosine rise from 0 to 1 over `length` samples.
double rise(std::size_t i, std::size_t length)
{
    return i >= length ? 1.0 : 0.5 - 0.5 * std::cos(pi * static_cast<double>(i) / length);
}

// Draws event times (in frames) from a Poisson process whose rate follows
// ratePerSecond(frame), which must stay within [0, maxRate].
template <typename RateAt>
std::vector<std::size_t> eventTimes(RandomGenerator &random, double maxRate, RateAt ratePerSecond)
{
    std::vector<std::size_t> times;
    double t = 0.0;
    for (;;) {
        t += -std::log(1.0 - random.uniform()) / maxRate;
        const auto frame = static_cast<std::size_t>(t * rate);
        if (frame >= frames) {
            return times;
        }
        if (random.uniform() * maxRate < ratePerSecond(frame)) {
            times.push_back(frame);
        }
    }
}

// A decaying sinusoid whose pitch glides: a bubble ringing as it forms or
// rises. frequency(t) = startHz * (1 + glide * damping * t); the amplitude
// falls as exp(-damping * t) and the grain ends at exp(-6).
std::vector<float> bubble(double startHz, double damping, double glide, double attackSeconds)
{
    const auto length = static_cast<std::size_t>(6.0 / damping * rate);
    const auto attack = static_cast<std::size_t>(attackSeconds * rate);
    std::vector<float> grain(length);
    // The phasor turns by a step that itself turns by a constant small
    // angle each sample: a linear frequency glide without a sine per sample.
    const double decayStep = std::exp(-damping / rate);
    const std::complex<double> turn =
        std::polar(1.0, twoPi * startHz * glide * damping / (rate * rate));
    std::complex<double> step = std::polar(1.0, twoPi * startHz / rate);
    std::complex<double> phasor = 1.0;
    double amplitude = 1.0;
    for (std::size_t i = 0; i < length; ++i) {
        grain[i] = static_cast<float>(rise(i, attack) * amplitude * phasor.imag());
        amplitude *= decayStep;
        phasor *= step;
        step *= turn;
    }
    return grain;
}

// Damping of a bubble ringing at `hertz` (viscous and thermal losses plus
// radiation, after the usual small-bubble approximation), in 1/s.
double bubbleDamping(double hertz)
{
    return 0.043 * hertz + 0.0014 * std::pow(hertz, 1.5);
}

// A tick of noise: low-passed at cutoffHz (one pole), rid of its lowest
// frequencies, with a 0.3 ms rise and an exponential decay.
std::vector<float> tick(RandomGenerator &random, double decaySeconds, double cutoffHz)
{
    const auto length = static_cast<std::size_t>(6.0 * decaySeconds * rate);
    const auto attack = static_cast<std::size_t>(0.0003 * rate);
    const double lowPassCoefficient = 1.0 - std::exp(-twoPi * cutoffHz / rate);
    const double highPassCoefficient = std::exp(-twoPi * 400.0 / rate);
    const double decayStep = std::exp(-1.0 / (decaySeconds * rate));
    std::vector<float> grain(length);
    double smooth = 0.0;
    double previous = 0.0;
    double highPassed = 0.0;
    double decay = 1.0;
    for (std::size_t i = 0; i < length; ++i) {
        // Uniform rather than Gaussian noise: no stray spikes.
        smooth += lowPassCoefficient * (random.uniform(-1.7320508, 1.7320508) - smooth);
        highPassed = highPassCoefficient * (highPassed + smooth - previous);
        previous = smooth;
        grain[i] = static_cast<float>(rise(i, attack) * decay * highPassed);
        decay *= decayStep;
    }
    return grain;
}

StereoSignal pinkNoise()
{
    RandomGenerator random(0x70696e6bULL);
    // Amplitude ~ 1 / sqrt(f) gives power ~ 1 / f: -3.01 dB per octave.
    // A gentle high-pass keeps the subsonic range from taking the energy.
    StereoSignal noise = shapedNoise(
        frames, random, [](double hertz) { return highPass(hertz, 16.0, 2) / std::sqrt(hertz); });
    return noise;
}

StereoSignal water()
{
    RandomGenerator random(0x77617465ULL);

    // The bed: three bands of noise (body, rush, splash), each with its own
    // slow swell and faster turbulent wobble, so the balance between them,
    // and with it the colour of the stream, keeps moving.
    struct Band
    {
        double centreHz;
        double widthOctaves;
        double gain;
        int cycles[2];
    };
    const Band bands[] = {
        {180.0, 1.0, 0.40, {4, 9}},
        {700.0, 0.9, 0.75, {7, 12}},
        {2600.0, 1.0, 0.45, {5, 11}},
    };
    StereoSignal bed(frames);
    for (const Band &band : bands) {
        const StereoSignal noise = shapedNoise(frames, random, [&band](double hertz) {
            return logBell(hertz, band.centreHz, band.widthOctaves);
        });
        std::vector<double> level = slowNoise(controlPoints, random, 0.3, 4.0);
        const double phase0 = twoPi * random.uniform();
        const double phase1 = twoPi * random.uniform();
        for (std::size_t k = 0; k < controlPoints; ++k) {
            const double swell = 1.0 + 0.25 * loopSine(k, band.cycles[0], phase0) +
                                 0.15 * loopSine(k, band.cycles[1], phase1);
            // The wobble's excursions are bounded (tanh), so that no
            // stretch of the bed swells far beyond the rest.
            level[k] = band.gain * swell * std::exp(0.6 * std::tanh(0.5 * level[k]));
        }
        const std::vector<float> gain = smoothCurve(level);
        for (std::size_t i = 0; i < frames; ++i) {
            bed.left[i] += gain[i] * noise.left[i];
            bed.right[i] += gain[i] * noise.right[i];
        }
    }

    // Bubbling: short rising blips, denser in some stretches than others.
    const std::vector<float> density = smoothCurve(slowNoise(controlPoints, random, 0.05, 0.8));
    const double meanRate = 60.0;
    const double maxRate = meanRate * 2.5;
    StereoSignal bubbles(frames);
    for (std::size_t start : eventTimes(random, maxRate, [&](std::size_t frame) {
             return std::clamp(meanRate * (1.0 + 0.6 * density[frame]), 0.0, maxRate);
         })) {
        const double hertz = random.logUniform(350.0, 2400.0);
        const double glide = random.uniform(0.08, 0.22);
        const double level = random.logUniform(0.3, 1.0) * std::pow(hertz / 700.0, -0.3);
        const std::vector<float> grain = bubble(hertz, bubbleDamping(hertz), glide, 0.002);
        double left = 0.0;
        double right = 0.0;
        panGains(random.uniform(0.15, 0.85), left, right);
        addGrain(bubbles, static_cast<long long>(start), grain, level * left, level * right);
    }

    normalizeRms(bed, 0.0);
    normalizeRms(bubbles, 0.0);
    mixInto(bed, bubbles, 0.6);
    return bed;
}

StereoSignal rain()
{
    RandomGenerator random(0x7261696eULL);

    // The hiss of countless distant drops, with a little low rumble under it
    // and a slow, shallow swell like gusts.
    StereoSignal hiss = shapedNoise(frames, random, [](double hertz) {
        return highPass(hertz, 500.0, 2) * lowPass(hertz, 10000.0, 2) *
               std::pow(hertz / 1000.0, -0.15);
    });
    const StereoSignal rumble =
        shapedNoise(frames, random, [](double hertz) { return logBell(hertz, 150.0, 1.2); });
    mixInto(hiss, rumble, 0.3);
    std::vector<double> hissLevel = slowNoise(controlPoints, random, 0.1, 1.0);
    const double phase0 = twoPi * random.uniform();
    const double phase1 = twoPi * random.uniform();
    for (std::size_t k = 0; k < controlPoints; ++k) {
        hissLevel[k] = std::exp(0.08 * hissLevel[k]) *
                       (1.0 + 0.08 * loopSine(k, 3, phase0) + 0.05 * loopSine(k, 7, phase1));
    }
    const std::vector<float> gain = smoothCurve(hissLevel);
    for (std::size_t i = 0; i < frames; ++i) {
        hiss.left[i] *= gain[i];
        hiss.right[i] *= gain[i];
    }

    // Drops nearby: a dense fine crackle of tiny ticks, and fewer, fuller
    // drops close by. Soft attacks and low-passing keep every one of them
    // from snapping.
    StereoSignal crackle(frames);
    for (std::size_t start : eventTimes(random, 2000.0, [](std::size_t) { return 2000.0; })) {
        const double level = random.logUniform(0.5, 1.0);
        const std::vector<float> grain =
            tick(random, random.logUniform(0.0003, 0.0012), random.logUniform(3000.0, 8000.0));
        double left = 0.0;
        double right = 0.0;
        panGains(random.uniform(), left, right);
        addGrain(crackle, static_cast<long long>(start), grain, level * left, level * right);
    }
    StereoSignal drops(frames);
    for (std::size_t start : eventTimes(random, 60.0, [](std::size_t) { return 60.0; })) {
        const double level = random.logUniform(0.5, 1.0);
        const std::vector<float> grain =
            tick(random, random.logUniform(0.001, 0.004), random.logUniform(1500.0, 4000.0));
        double left = 0.0;
        double right = 0.0;
        panGains(random.uniform(), left, right);
        addGrain(drops, static_cast<long long>(start), grain, level * left, level * right);
    }

    // Drops landing in puddles: an occasional small, high "plip".
    StereoSignal plips(frames);
    for (std::size_t start : eventTimes(random, 5.0, [](std::size_t) { return 5.0; })) {
        const double hertz = random.logUniform(1500.0, 4500.0);
        const double level = random.logUniform(0.5, 1.0);
        const std::vector<float> grain =
            bubble(hertz, random.logUniform(70.0, 170.0), random.uniform(0.05, 0.15), 0.0006);
        double left = 0.0;
        double right = 0.0;
        panGains(random.uniform(), left, right);
        addGrain(plips, static_cast<long long>(start), grain, level * left, level * right);
    }

    normalizeRms(hiss, 0.0);
    normalizeRms(crackle, 0.0);
    normalizeRms(drops, 0.0);
    normalizeRms(plips, 0.0);
    mixInto(hiss, crackle, 0.5);
    mixInto(hiss, drops, 0.22);
    mixInto(hiss, plips, 0.16);
    return hiss;
}

// --- Lullaby ---------------------------------------------------------------

std::complex<double> multiply(std::complex<double> a, std::complex<double> b)
{
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

double keyHertz(double key)
{
    return 440.0 * std::pow(2.0, (key - 69.0) / 12.0);
}

// The cradle song "Guten Abend, gut' Nacht" (Brahms, Op. 49 No. 4) in E flat
// major, 3/4: onset and length in beats from the pickup, MIDI key.
struct TuneNote
{
    double beat;
    double length;
    int key;
};
constexpr int Eb4 = 63, F4 = 65, G4 = 67, Ab4 = 68, Bb4 = 70, C5 = 72, D5 = 74, Eb5 = 75;
const TuneNote tune[] = {
    {0.0, 0.5, G4},   {0.5, 0.5, G4},                                      // pickup
    {1.0, 1.5, Bb4},  {2.5, 0.5, G4},   {3.0, 1.0, G4},                    // 1
    {4.0, 1.0, Bb4},  {6.0, 0.5, G4},   {6.5, 0.5, Bb4},                   // 2
    {7.0, 1.0, Eb5},  {8.0, 1.5, D5},   {9.5, 0.5, C5},                    // 3
    {10.0, 1.0, C5},  {11.0, 1.0, Bb4}, {12.0, 0.5, F4},  {12.5, 0.5, G4}, // 4
    {13.0, 1.0, Ab4}, {14.0, 1.0, F4},  {15.0, 0.5, F4},  {15.5, 0.5, G4}, // 5
    {16.0, 1.0, Ab4}, {18.0, 0.5, F4},  {18.5, 0.5, Ab4},                  // 6
    {19.0, 0.5, D5},  {19.5, 0.5, C5},  {20.0, 1.0, Bb4}, {21.0, 1.0, D5}, // 7
    {22.0, 1.0, Eb5}, {24.0, 0.5, Eb4}, {24.5, 0.5, Eb4},                  // 8
    {25.0, 2.0, Eb5}, {27.0, 0.5, C5},  {27.5, 0.5, Ab4},                  // 9
    {28.0, 2.0, Bb4}, {30.0, 0.5, G4},  {30.5, 0.5, Eb4},                  // 10
    {31.0, 1.0, Ab4}, {32.0, 1.0, Bb4}, {33.0, 1.0, C5},                   // 11
    {34.0, 2.0, Bb4}, {36.0, 0.5, Eb4}, {36.5, 0.5, Eb4},                  // 12
    {37.0, 2.0, Eb5}, {39.0, 0.5, C5},  {39.5, 0.5, Ab4},                  // 13
    {40.0, 2.0, Bb4}, {42.0, 0.5, G4},  {42.5, 0.5, Eb4},                  // 14
    {43.0, 1.0, Ab4}, {44.0, 1.0, G4},  {45.0, 1.0, F4},                   // 15
    {46.0, 2.0, Eb4},                                                      // 16
};
constexpr double tuneBeats = 48.0; // pickup + 15 bars + the final half bar

// The harmony of bars 1..16 (bar n starts at beat 3n - 2): 0 tonic,
// 1 subdominant, 2 dominant seventh.
const int harmony[16] = {0, 0, 2, 2, 2, 2, 2, 0, 1, 0, 1, 0, 1, 0, 2, 0};
// Pad voicings (close, around the third octave) and bass roots per chord.
const int padKeys[3][3] = {{51, 55, 58}, {51, 56, 60}, {50, 53, 56}};
const int bassKeys[3] = {39, 44, 34};

// Two verses of the tune, then three bars of the tonic before the loop
// starts again with the pickup: 35 bars of 3/4 over the whole loop, so
// a little over 66 beats per minute.
constexpr double loopBeats = 2.0 * tuneBeats + 9.0;

struct Voice
{
    double attackSeconds;
    double releaseSeconds;
    double decaySeconds;          // exponential fall while the note is held
    std::vector<double> partials; // amplitudes of harmonics 1, 2, ...
    double vibratoDepth;          // relative frequency deviation
    double detuneHz;              // right channel minus left channel
};

// Renders one note of `voice` into `signal`, wrapping around the loop end.
void renderNote(StereoSignal &signal, const Voice &voice, double onsetSeconds, double heldSeconds,
                double hertz, double level)
{
    const double totalSeconds = heldSeconds + voice.releaseSeconds;
    const auto length = static_cast<std::size_t>(totalSeconds * rate);
    const auto attack = static_cast<std::size_t>(voice.attackSeconds * rate);
    const auto held = static_cast<std::size_t>(heldSeconds * rate);
    const auto release = std::max<std::size_t>(1, length - held);
    const long long start = std::llround(onsetSeconds * rate);
    const long long total = static_cast<long long>(signal.frames());
    // Running products instead of exponentials per sample: the held decay
    // and, per harmonic, a fade that is faster the higher the harmonic, so
    // the tone mellows as it sounds.
    const double decayStep = std::exp(-1.0 / (voice.decaySeconds * rate));
    double decay = 1.0;
    std::vector<double> partials = voice.partials;
    std::vector<double> partialSteps(partials.size());
    for (std::size_t h = 0; h < partials.size(); ++h) {
        partialSteps[h] = std::exp(-0.8 * static_cast<double>(h) / rate);
    }
    const double rightHertz = hertz + voice.detuneHz;
    const std::complex<double> stepLeft = std::polar(1.0, twoPi * hertz / rate);
    const std::complex<double> stepRight = std::polar(1.0, twoPi * rightHertz / rate);
    std::complex<double> phasorLeft = 1.0;
    std::complex<double> phasorRight = 1.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / rate;
        double envelope = rise(i, attack) * decay;
        decay *= decayStep;
        if (i >= held) {
            envelope *= 1.0 - rise(i - held, release);
        }
        // Vibrato fades in after the attack, as a singer's does.
        double vibrato = 1.0;
        if (voice.vibratoDepth > 0.0) {
            vibrato += voice.vibratoDepth * std::min(1.0, t / 0.6) * std::sin(twoPi * 4.8 * t);
        }
        // Harmonic h is the h-th power of the fundamental's phasor.
        std::complex<double> harmonicLeft = phasorLeft;
        std::complex<double> harmonicRight = phasorRight;
        double sumLeft = 0.0;
        double sumRight = 0.0;
        for (std::size_t h = 0; h < partials.size(); ++h) {
            sumLeft += partials[h] * harmonicLeft.imag();
            sumRight += partials[h] * harmonicRight.imag();
            partials[h] *= partialSteps[h];
            harmonicLeft = multiply(harmonicLeft, phasorLeft);
            harmonicRight = multiply(harmonicRight, phasorRight);
        }
        const auto index = static_cast<std::size_t>((start + static_cast<long long>(i)) % total);
        signal.left[index] += static_cast<float>(level * envelope * sumLeft);
        signal.right[index] += static_cast<float>(level * envelope * sumRight);
        if (vibrato != 1.0) {
            phasorLeft = multiply(phasorLeft, std::polar(1.0, twoPi * hertz * vibrato / rate));
            phasorRight =
                multiply(phasorRight, std::polar(1.0, twoPi * rightHertz * vibrato / rate));
        } else {
            phasorLeft = multiply(phasorLeft, stepLeft);
            phasorRight = multiply(phasorRight, stepRight);
        }
        if (i % 4096 == 0) {
            phasorLeft /= std::abs(phasorLeft);
            phasorRight /= std::abs(phasorRight);
        }
    }
}

// Circular convolution of the mono sum of `dry` with a decaying stereo noise
// tail: a soft room around the instruments. Returns the wet signal only.
StereoSignal roomTail(const StereoSignal &dry, RandomGenerator &random, double decaySeconds)
{
    std::vector<std::complex<double>> response(frames);
    const auto preDelay = static_cast<std::size_t>(0.018 * rate);
    const auto length = static_cast<std::size_t>(4.0 * decaySeconds * rate);
    // Decorrelated left (real part) and right (imaginary part) responses,
    // low-passed so the tail is darker than the sound.
    const double coefficient = 1.0 - std::exp(-twoPi * 3500.0 / rate);
    double smoothLeft = 0.0;
    double smoothRight = 0.0;
    for (std::size_t i = 0; i < length; ++i) {
        const double t = static_cast<double>(i) / rate;
        smoothLeft += coefficient * (random.normal() - smoothLeft);
        smoothRight += coefficient * (random.normal() - smoothRight);
        const double envelope =
            rise(i, static_cast<std::size_t>(0.01 * rate)) * std::exp(-6.9 * t / decaySeconds);
        response[preDelay + i] = {envelope * smoothLeft, envelope * smoothRight};
    }
    std::vector<std::complex<double>> source(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        source[i] = 0.5 * (static_cast<double>(dry.left[i]) + dry.right[i]);
    }
    Fft::forward(response);
    Fft::forward(source);
    for (std::size_t i = 0; i < frames; ++i) {
        source[i] *= response[i];
    }
    Fft::inverse(source);
    StereoSignal wet(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        wet.left[i] = static_cast<float>(source[i].real());
        wet.right[i] = static_cast<float>(source[i].imag());
    }
    return wet;
}

StereoSignal lullaby()
{
    RandomGenerator random(0x6c756c6cULL);
    const double secondsPerBeat = loopSeconds() / loopBeats;

    const Voice melody{0.07, 0.45, 3.0, {1.0, 0.28, 0.1, 0.04, 0.015}, 0.0025, 0.0};
    const Voice pad{0.9, 1.6, 12.0, {1.0, 0.12, 0.03}, 0.0, 0.6};
    const Voice bass{0.05, 0.8, 1.4, {1.0, 0.25, 0.05}, 0.0, 0.0};

    StereoSignal dry(frames);
    for (int verse = 0; verse < 2; ++verse) {
        const double verseStart = verse * tuneBeats;
        const double verseLevel = verse == 0 ? 1.0 : 0.85;
        for (const TuneNote &note : tune) {
            // Notes on the beat a little stronger than those between,
            // and every note held into the next one for a legato line.
            const bool onBeat = std::fmod(note.beat, 1.0) == 0.0;
            const double level = verseLevel * (onBeat ? 1.0 : 0.8);
            renderNote(dry, melody, (verseStart + note.beat) * secondsPerBeat,
                       (note.length * 0.92) * secondsPerBeat, keyHertz(note.key), level);
        }
    }

    // Harmony: one chord per bar, or one per run of bars that share it; the
    // closing bars hold the tonic. Each chord sounds until the next begins.
    struct Chord
    {
        double beat;
        double length;
        int chord;
    };
    std::vector<Chord> chords;
    auto addChord = [&chords](double beat, double length, int chord) {
        if (!chords.empty() && chords.back().chord == chord &&
            chords.back().beat + chords.back().length == beat) {
            chords.back().length += length;
        } else {
            chords.push_back({beat, length, chord});
        }
    };
    for (int verse = 0; verse < 2; ++verse) {
        const double verseStart = verse * tuneBeats;
        for (int bar = 0; bar < 16; ++bar) {
            addChord(verseStart + 1.0 + 3.0 * bar, 3.0, harmony[bar]);
        }
    }
    // The last bar of the second verse, the three closing bars, the pickup at
    // the loop start and the opening tonic bars are one long chord that
    // wraps around the loop end, so the harmony holds across it.
    chords.back().length =
        loopBeats + chords.front().beat + chords.front().length - chords.back().beat;
    chords.erase(chords.begin());
    for (const Chord &chord : chords) {
        const double onset = chord.beat * secondsPerBeat;
        const double held = chord.length * secondsPerBeat;
        for (int key : padKeys[chord.chord]) {
            renderNote(dry, pad, onset, held, keyHertz(key), 0.22);
        }
    }
    // The bass sounds the root on each downbeat, and once more on the
    // closing tonic bars.
    for (int verse = 0; verse < 2; ++verse) {
        for (int bar = 0; bar < 16; ++bar) {
            const double beat = verse * tuneBeats + 1.0 + 3.0 * bar;
            renderNote(dry, bass, beat * secondsPerBeat, 2.6 * secondsPerBeat,
                       keyHertz(bassKeys[harmony[bar]]), 0.45);
        }
    }
    for (int bar = 0; bar < 3; ++bar) {
        const double beat = 2.0 * tuneBeats + 1.0 + 3.0 * bar;
        renderNote(dry, bass, beat * secondsPerBeat, 2.6 * secondsPerBeat, keyHertz(bassKeys[0]),
                   0.35 - 0.08 * bar);
    }

    StereoSignal wet = roomTail(dry, random, 2.2);
    normalizeRms(wet, rmsDbfs(dry) - 6.0);
    mixInto(dry, wet, 1.0);
    return dry;
}

} // namespace

std::string AmbientSounds::name(Sound sound)
{
    switch (sound) {
    case Sound::PinkNoise:
        return "pinknoise";
    case Sound::Water:
        return "water";
    case Sound::Rain:
        return "rain";
    case Sound::Lullaby:
        return "lullaby";
    }
    return {};
}

bool AmbientSounds::fromName(const std::string &text, Sound &sound)
{
    for (Sound candidate : {Sound::PinkNoise, Sound::Water, Sound::Rain, Sound::Lullaby}) {
        if (name(candidate) == text) {
            sound = candidate;
            return true;
        }
    }
    return false;
}

StereoSignal AmbientSounds::compose(Sound sound)
{
    switch (sound) {
    case Sound::PinkNoise:
        return pinkNoise();
    case Sound::Water:
        return water();
    case Sound::Rain:
        return rain();
    case Sound::Lullaby:
        return lullaby();
    }
    return StereoSignal();
}

StereoSignal AmbientSounds::level(const StereoSignal &composed, Sound sound, double ceiling)
{
    StereoSignal signal = composed;
    normalizeRms(signal, targetRmsDbfs);
    const double ceilingDbfs = 20.0 * std::log10(ceiling);
    if (sound == Sound::Lullaby) {
        // Notes and their room: the gain dips around a peak over 1.5 ms and
        // comes back over 10 ms, too short a dip to be heard as such.
        limitPeaks(signal, ceilingDbfs, 0.0015, 0.010);
    } else {
        // Noise: the few highest peaks are bent round towards a bound a
        // little above the ceiling, the limiter takes what still exceeds it.
        softLimit(signal, ceilingDbfs - 1.0, ceilingDbfs + 2.0);
        limitPeaks(signal, ceilingDbfs, 0.001, 0.007);
    }
    return signal;
}

double AmbientSounds::firstCeiling(Sound sound)
{
    switch (sound) {
    case Sound::PinkNoise:
        return 0.128;
    case Sound::Water:
        return 0.154;
    case Sound::Rain:
        return 0.101;
    case Sound::Lullaby:
        return 0.189;
    }
    return 0.1;
}
