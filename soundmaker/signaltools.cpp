/*
 * Makes, mixes and levels one period of a loop. Noise and slow curves are laid out as spectra and
 * turned into samples by Fft::inverse, which makes them periodic by construction; the spline, the
 * grains and the peak limiter wrap their indices instead. No state is kept here between calls, but
 * the generator passed in moves on with every draw, so the order of the noise calls decides what
 * each one makes.
 */
#include "signaltools.h"

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <deque>
#include <stdexcept>

namespace {

double fromDb(double db)
{
    return std::pow(10.0, db / 20.0);
}

// The floor makes silence read -240 dB instead of minus infinity.
double toDb(double value)
{
    return 20.0 * std::log10(std::max(value, 1e-12));
}

void scale(std::vector<float> &samples, double gain)
{
    for (auto &sample : samples) {
        sample = static_cast<float>(sample * gain);
    }
}

} // namespace

StereoSignal SignalTools::shapedNoise(std::size_t frames, RandomGenerator &random,
                                      const std::function<double(double)> &amplitudeAt)
{
    // A complex spectrum with independent Gaussian bins whose amplitude
    // depends only on |frequency|. Its inverse transform is complex; the real
    // and imaginary parts are then two uncorrelated real noises with that
    // spectrum, which gives both channels from one transform.
    std::vector<double> amplitudes(frames / 2 + 1);
    for (std::size_t bin = 1; bin < amplitudes.size(); ++bin) {
        amplitudes[bin] =
            amplitudeAt(static_cast<double>(bin) * sampleRate / static_cast<double>(frames));
    }
    std::vector<std::complex<double>> spectrum(frames);
    for (std::size_t bin = 1; bin < frames; ++bin) {
        // Bins above the middle stand for negative frequencies and share the amplitude of their
        // mirror: of 8 bins, 5, 6 and 7 read the amplitudes of 3, 2 and 1.
        const double amplitude = amplitudes[std::min(bin, frames - bin)];
        const double re = random.normal();
        const double im = random.normal();
        spectrum[bin] = {amplitude * re, amplitude * im};
    }
    Fft::inverse(spectrum);

    StereoSignal noise(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        noise.left[i] = static_cast<float>(spectrum[i].real());
        noise.right[i] = static_cast<float>(spectrum[i].imag());
    }
    // This also cancels the transform's 1 / N. The floor keeps the gain finite when a channel is
    // all zero, which then stays zero.
    scale(noise.left, 1.0 / std::max(rms(noise.left), 1e-30));
    scale(noise.right, 1.0 / std::max(rms(noise.right), 1e-30));
    return noise;
}

std::vector<double> SignalTools::slowNoise(std::size_t points, RandomGenerator &random,
                                           double lowHz, double highHz)
{
    const double gridRate = static_cast<double>(sampleRate) / controlStep;
    std::vector<std::complex<double>> spectrum(points);
    // Bin 0 is left out, so the mean is zero. With 1728 points a bin is 0.0997 Hz wide, and a band
    // of 0.05 to 0.5 Hz fills bins 1 to 5.
    for (std::size_t bin = 1; bin < points / 2; ++bin) {
        const double hertz = static_cast<double>(bin) * gridRate / static_cast<double>(points);
        if (hertz >= lowHz && hertz <= highHz) {
            spectrum[bin] = std::polar(1.0, 6.283185307179586 * random.uniform());
            spectrum[points - bin] = std::conj(spectrum[bin]);
        }
    }
    Fft::inverse(spectrum);

    std::vector<double> grid(points);
    double sumSquares = 0.0;
    for (std::size_t i = 0; i < points; ++i) {
        grid[i] = spectrum[i].real();
        sumSquares += grid[i] * grid[i];
    }
    // A band too narrow to hold a bin gives a flat zero curve rather than a division by zero.
    const double norm =
        sumSquares > 0.0 ? std::sqrt(static_cast<double>(points) / sumSquares) : 0.0;
    for (auto &value : grid) {
        value *= norm;
    }
    return grid;
}

std::vector<float> SignalTools::smoothCurve(const std::vector<double> &grid)
{
    const std::size_t points = grid.size();
    std::vector<float> curve(points * controlStep);
    for (std::size_t k = 0; k < points; ++k) {
        const double p0 = grid[(k + points - 1) % points];
        const double p1 = grid[k];
        const double p2 = grid[(k + 1) % points];
        const double p3 = grid[(k + 2) % points];
        // The slope at each grid point is half the difference of its neighbours, the same from
        // both sides, so segments join without a corner. The curve can overshoot the grid: between
        // the 1s of 0, 1, 1, 0 it rises to 1.125.
        const double c1 = p2 - p0;
        const double c2 = 2.0 * p0 - 5.0 * p1 + 4.0 * p2 - p3;
        const double c3 = 3.0 * p1 - p0 - 3.0 * p2 + p3;
        for (std::size_t j = 0; j < controlStep; ++j) {
            const double t = static_cast<double>(j) / controlStep;
            curve[k * controlStep + j] =
                static_cast<float>(p1 + 0.5 * t * (c1 + t * (c2 + t * c3)));
        }
    }
    return curve;
}

namespace {

double integerPower(double x, int n)
{
    double result = 1.0;
    for (int i = 0; i < n; ++i) {
        result *= x;
    }
    return result;
}

} // namespace

// A Butterworth response: 0.707 at the corner and, for order 2, sqrt(1/17) = 0.243 an octave below
// it.
double SignalTools::highPass(double hertz, double cornerHz, int order)
{
    const double ratio = integerPower(hertz / cornerHz, 2 * order);
    return std::sqrt(ratio / (1.0 + ratio));
}

double SignalTools::lowPass(double hertz, double cornerHz, int order)
{
    return 1.0 / std::sqrt(1.0 + integerPower(hertz / cornerHz, 2 * order));
}

double SignalTools::logBell(double hertz, double centreHz, double widthOctaves)
{
    if (hertz <= 0.0) {
        return 0.0;
    }
    const double octaves = std::log2(hertz / centreHz) / widthOctaves;
    return std::exp(-0.5 * octaves * octaves);
}

void SignalTools::addGrain(StereoSignal &signal, long long start, const std::vector<float> &grain,
                           double leftGain, double rightGain)
{
    const long long frames = static_cast<long long>(signal.frames());
    // The remainder keeps the sign of `start`, hence the second one: in a loop of 100 frames -30
    // stays -30, then becomes 70. The signal must not be empty.
    long long index = ((start % frames) + frames) % frames;
    for (float sample : grain) {
        signal.left[index] += static_cast<float>(sample * leftGain);
        signal.right[index] += static_cast<float>(sample * rightGain);
        if (++index == frames) {
            index = 0;
        }
    }
}

void SignalTools::panGains(double position, double &leftGain, double &rightGain)
{
    // The squares of the two gains add up to 1, so the power stays the same across the pan; the
    // centre gives 0.707 each.
    const double angle = std::clamp(position, 0.0, 1.0) * 1.5707963267948966;
    leftGain = std::cos(angle);
    rightGain = std::sin(angle);
}

void SignalTools::mixInto(StereoSignal &a, const StereoSignal &b, double gain)
{
    for (std::size_t i = 0; i < a.frames(); ++i) {
        a.left[i] = static_cast<float>(a.left[i] + gain * b.left[i]);
        a.right[i] = static_cast<float>(a.right[i] + gain * b.right[i]);
    }
}

double SignalTools::rms(const std::vector<float> &samples)
{
    double sum = 0.0;
    for (float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

double SignalTools::peakDbfs(const StereoSignal &signal)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < signal.frames(); ++i) {
        peak = std::max({peak, std::fabs(signal.left[i]), std::fabs(signal.right[i])});
    }
    return toDb(peak);
}

double SignalTools::rmsDbfs(const StereoSignal &signal)
{
    const double l = rms(signal.left);
    const double r = rms(signal.right);
    return toDb(std::sqrt(0.5 * (l * l + r * r)));
}

void SignalTools::normalizeRms(StereoSignal &signal, double dbfs)
{
    const double gain = fromDb(dbfs - rmsDbfs(signal));
    scale(signal.left, gain);
    scale(signal.right, gain);
}

std::size_t SignalTools::softLimit(StereoSignal &signal, double kneeDbfs, double ceilingDbfs)
{
    const double knee = fromDb(kneeDbfs);
    const double room = fromDb(ceilingDbfs) - knee;
    std::size_t bent = 0;
    auto bend = [&](float &sample) {
        const double magnitude = std::fabs(sample);
        if (magnitude > knee) {
            // The bend leaves the knee with slope 1, so there is no corner. With a knee of 0.5 and
            // a ceiling of 1, 0.9 becomes 0.5 + 0.5 tanh(0.8) = 0.832. The ceiling must lie above
            // the knee.
            const double limited = knee + room * std::tanh((magnitude - knee) / room);
            sample = static_cast<float>(std::copysign(limited, sample));
            ++bent;
        }
    };
    for (std::size_t i = 0; i < signal.frames(); ++i) {
        bend(signal.left[i]);
        bend(signal.right[i]);
    }
    return bent;
}

double SignalTools::limitPeaks(StereoSignal &signal, double ceilingDbfs, double lookaheadSeconds,
                               double releaseSeconds)
{
    const std::size_t frames = signal.frames();
    if (frames == 0) {
        return 0.0;
    }
    const double ceiling = fromDb(ceilingDbfs);
    // Less than a whole loop, so no frame enters a window twice and the wrapped indices below stay
    // non-negative.
    const auto ahead = std::min<std::size_t>(
        frames - 1, static_cast<std::size_t>(std::lround(lookaheadSeconds * sampleRate)));

    // The gain each frame needs on its own.
    std::vector<double> need(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        const double magnitude = std::max(std::fabs(signal.left[i]), std::fabs(signal.right[i]));
        need[i] = magnitude > ceiling ? ceiling / magnitude : 1.0;
    }

    // The least of those over the coming `ahead` frames (a sliding minimum,
    // wrapping around the loop)...
    std::vector<double> hold(frames);
    std::deque<std::size_t> window; // positions of rising need, least first
    // Runs `ahead` steps past the end so that the last frames see the loop's start. Positions are
    // reduced only when read, so their age can still be compared.
    for (std::size_t k = 0; k < frames + ahead; ++k) {
        const double value = need[k % frames];
        // An older position whose need is no smaller can never be the minimum again, as the new
        // one outlasts it.
        while (!window.empty() && need[window.back() % frames] >= value) {
            window.pop_back();
        }
        window.push_back(k);
        if (k >= ahead) {
            const std::size_t i = k - ahead;
            while (window.front() < i) {
                window.pop_front();
            }
            hold[i] = need[window.front() % frames];
        }
    }
    // ...averaged over the `ahead` + 1 frames up to each frame: the gain ramps
    // down along the look-ahead and is at most what every frame needs, since
    // each frame lies within the look-ahead of all the frames averaged.
    std::vector<double> gain(frames);
    double sum = 0.0;
    // Needs of 1, 1, 0.5, 1 with a look-ahead of 1 give holds of 1, 0.5, 0.5, 1 and gains of 1,
    // 0.75, 0.5, 0.75.
    for (std::size_t j = 0; j <= ahead; ++j) {
        sum += hold[(frames - j) % frames];
    }
    for (std::size_t i = 0; i < frames; ++i) {
        gain[i] = sum / static_cast<double>(ahead + 1);
        sum += hold[(i + 1) % frames] - hold[(i + frames - ahead) % frames];
    }

    // A slower recovery after each peak: the gain may fall at once but rises
    // only exponentially. Twice round the loop, so that its start follows on
    // from its end.
    const double recovery = 1.0 - std::exp(-1.0 / (releaseSeconds * sampleRate));
    // The distance to 1 shrinks by a factor e in each release time: with 0.1 s, a gain of 0.5 is
    // back at 0.816 after 4410 frames.
    double current = 1.0;
    for (int pass = 0; pass < 2; ++pass) {
        for (std::size_t i = 0; i < frames; ++i) {
            current = std::min(gain[i], current + (1.0 - current) * recovery);
            // The exponential alone would creep towards 1 for a long time, and those frames would
            // count as lowered.
            if (current > 1.0 - 1e-6) {
                current = std::min(gain[i], 1.0); // back whole: -120 dB away is none
            }
            // The first pass only finds the gain at the loop's end and must leave the curve intact
            // for the second.
            if (pass == 1) {
                gain[i] = current;
            }
        }
    }

    std::size_t lowered = 0;
    for (std::size_t i = 0; i < frames; ++i) {
        if (gain[i] < 1.0) {
            ++lowered;
        }
        const auto limit = [&](float &sample) {
            // The gain already suffices but for rounding, which the clamp takes off.
            const double value = std::clamp(sample * gain[i], -ceiling, ceiling);
            sample = static_cast<float>(value);
        };
        limit(signal.left[i]);
        limit(signal.right[i]);
    }
    return static_cast<double>(lowered) / static_cast<double>(frames);
}
