#pragma once

#include "randomgenerator.h"

#include <cstddef>
#include <functional>
#include <vector>

// Building blocks for synthesising loops. Every signal here is one period of
// a periodic signal: sample frames() - 1 is followed by sample 0, and all
// generators and mixers below respect that wrap, so a loop has no seam.
// Samples are floats with full scale at +-1.0.

struct StereoSignal
{
    explicit StereoSignal(std::size_t frames = 0) : left(frames, 0.0f), right(frames, 0.0f) {}
    std::size_t frames() const { return left.size(); }

    std::vector<float> left;
    std::vector<float> right;
};

namespace SignalTools {

constexpr int sampleRate = 44100;

// Two independent Gaussian noises (left and right) of `frames` samples (a
// size Fft takes), whose amplitude spectrum follows `amplitudeAt(hertz)` (the
// power spectral density is its square). Made in the frequency domain over
// the whole length, so each channel is exactly periodic. Each channel is
// scaled to an RMS of 1. The DC term is always zero.
StereoSignal shapedNoise(std::size_t frames, RandomGenerator &random,
                         const std::function<double(double)> &amplitudeAt);

// Control curves (levels, densities) change slowly; they are made on a
// coarse periodic grid of one point per controlStep frames (about 172 Hz)
// and then interpolated to every frame.
constexpr std::size_t controlStep = 256;

// A smooth periodic random curve on the control grid, `points` long (a size
// Fft takes), with its spectrum spread evenly between lowHz and highHz (both
// below 86 Hz), RMS 1 and mean 0.
std::vector<double> slowNoise(std::size_t points, RandomGenerator &random, double lowHz,
                              double highHz);

// Interpolates a periodic control grid to points * controlStep frames with a
// periodic Catmull-Rom spline; the curve passes through every grid value.
std::vector<float> smoothCurve(const std::vector<double> &grid);

// Magnitude responses used to shape spectra; all are 1 in the pass band.
double highPass(double hertz, double cornerHz, int order);
double lowPass(double hertz, double cornerHz, int order);
// A bell on a logarithmic frequency axis: 1 at centreHz, exp(-1/2) at
// widthOctaves either side.
double logBell(double hertz, double centreHz, double widthOctaves);

// Adds `grain` at frame `start` (wrapping past the end) with the given channel gains.
void addGrain(StereoSignal &signal, long long start, const std::vector<float> &grain,
              double leftGain, double rightGain);

// Equal-power pan: position 0 is hard left, 0.5 centre, 1 hard right.
void panGains(double position, double &leftGain, double &rightGain);

// a += gain * b, sample by sample; both must be equally long.
void mixInto(StereoSignal &a, const StereoSignal &b, double gain);

// Levels over both channels, in dB relative to full scale.
double peakDbfs(const StereoSignal &signal);
double rmsDbfs(const StereoSignal &signal);
double rms(const std::vector<float> &samples);

// Scales the signal so that its RMS over both channels is `dbfs`.
void normalizeRms(StereoSignal &signal, double dbfs);

// Leaves samples up to `kneeDbfs` untouched and bends the ones above
// smoothly towards `ceilingDbfs`, which no sample then exceeds. Returns how
// many samples were bent.
std::size_t softLimit(StereoSignal &signal, double kneeDbfs, double ceilingDbfs);

// A look-ahead peak limiter: lowers the gain of both channels together, just
// as much and just as long as keeps every sample at or below `ceilingDbfs`.
// The gain falls over `lookaheadSeconds` before a peak (a straight ramp, so
// there is no click) and rises again after it over about `releaseSeconds`;
// everything below the ceiling and away from the peaks is left alone. The
// signal is one period of a loop, and the gain curve wraps with it, so the
// seam stays seamless. Returns the share of frames whose gain was lowered,
// 0..1.
double limitPeaks(StereoSignal &signal, double ceilingDbfs, double lookaheadSeconds,
                  double releaseSeconds);

} // namespace SignalTools
