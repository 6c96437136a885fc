#include "generator.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int sampleRate = Generator::sampleRate;
// A frame k into its second sounds at the time k / secondLength s.
constexpr double secondLength = Generator::sampleRate;
constexpr int frameCount = Generator::bufferFrames;
constexpr int bytesPerFrame = Generator::bytesPerFrame;
constexpr int bufferSize = Generator::bufferBytes;
// Where reads take a new build over: every sine completes its cycles there.
constexpr int bytesPerSecond = Generator::bytesPerSecond;

// Frames 0..52919 fade in, 52920..608580 hold, 608581..661499 fade out.
constexpr int plateauFirst = 52920;
constexpr int fadeOutFirst = 608581;
static_assert(fadeOutFirst == frameCount - (plateauFirst - 1), "the fades are as long");
static_assert(Generator::channelCount == 2 && Generator::sampleBits == 16,
              "a build stores two 16-bit samples a frame");

constexpr double twoPi = 6.283185307179586;
constexpr double twoPiTone = 3317.5218421908216; // 2 pi * 528 Hz

// Every sample is a sine of (frame mod 44100) only, so one second of each term
// is all a build needs. Each table entry is computed with exactly the
// operations, in exactly the order, of the per-frame formula, so a sample made
// from the table is bit for bit the sample the formula gives.
void fillMainTerms(double *terms, float frequency)
{
    const double f = static_cast<double>(frequency);
    for (int k = 0; k < sampleRate; ++k) {
        const double t = static_cast<double>(k);
        const double s = std::sin(f * twoPi * t / secondLength);
        terms[k] = 0.7 * (32767.0 * s);
    }
}

const double *toneTerms()
{
    static const std::vector<double> terms = [] {
        std::vector<double> v(sampleRate);
        for (int k = 0; k < sampleRate; ++k) {
            const double t = static_cast<double>(k);
            const double s = std::sin(twoPiTone * t / secondLength);
            v[k] = (32767.0 * s) * 0.1;
        }
        return v;
    }();
    return terms.data();
}

// The gain of frame i, formed in single precision and then widened.
inline double fadeInGain(int i)
{
    return static_cast<double>(static_cast<float>(static_cast<float>(i) / 52920.0));
}

inline double fadeOutGain(int i)
{
    return static_cast<double>(static_cast<float>(1.0 - static_cast<float>(i - 608580) / 52920.0));
}

template <bool bigEndian>
inline void storeSample(uchar *out, int sample)
{
    const uchar low = static_cast<uchar>(sample & 0xff);
    const uchar high = static_cast<uchar>((sample >> 8) & 0xff);
    out[0] = bigEndian ? high : low;
    out[1] = bigEndian ? low : high;
}

struct Terms
{
    const double *left;
    const double *right;
    const double *tone;
};

// Frames [first, end) of the buffer, all within one second, with the gain of
// each frame from `gain`.
template <bool bigEndian, bool withTone, typename Gain>
void renderWithinSecond(uchar *buffer, int first, int end, const Terms &terms, Gain gain)
{
    const int secondStart = first - first % sampleRate;
    for (int i = first; i < end; ++i) {
        const int k = i - secondStart;
        const double g = gain(i);
        int l = static_cast<int>(terms.left[k] * g);
        int r = static_cast<int>(terms.right[k] * g);
        if (withTone) {
            const int t = static_cast<int>(terms.tone[k] * g);
            l += t;
            r += t;
        }
        uchar *frame = buffer + bytesPerFrame * i;
        storeSample<bigEndian>(frame, l);
        storeSample<bigEndian>(frame + 2, r);
    }
}

template <bool bigEndian, bool withTone, typename Gain>
void renderSpan(uchar *buffer, int first, int end, const Terms &terms, Gain gain)
{
    while (first < end) {
        const int secondEnd = std::min(end, first - first % sampleRate + sampleRate);
        renderWithinSecond<bigEndian, withTone>(buffer, first, secondEnd, terms, gain);
        first = secondEnd;
    }
}

template <bool bigEndian, bool withTone>
void renderBuffer(uchar *buffer, const Terms &terms)
{
    const double plateau = fadeInGain(plateauFirst - 1); // 52919/52920, not 1.0
    renderSpan<bigEndian, withTone>(buffer, 0, plateauFirst, terms, fadeInGain);
    renderSpan<bigEndian, withTone>(buffer, plateauFirst, fadeOutFirst, terms,
                                    [plateau](int) { return plateau; });
    renderSpan<bigEndian, withTone>(buffer, fadeOutFirst, frameCount, terms, fadeOutGain);
}

// Multiplies the `frames` frames at `data` by gain(k), k counted on from
// `done`, each sample truncated toward zero.
template <typename Gain>
void shapeFrames(uchar *data, qint64 frames, qint64 done, bool bigEndian, Gain gain)
{
    for (qint64 i = 0; i < frames; ++i, ++done) {
        const double g = gain(done);
        for (int sample = 0; sample < 2; ++sample) {
            uchar *bytes = data + bytesPerFrame * i + 2 * sample;
            const uchar high = bigEndian ? bytes[0] : bytes[1];
            const uchar low = bigEndian ? bytes[1] : bytes[0];
            const qint16 value = static_cast<qint16>(static_cast<quint16>(high << 8 | low));
            const int shaped = static_cast<int>(value * g);
            if (bigEndian)
                storeSample<true>(bytes, shaped);
            else
                storeSample<false>(bytes, shaped);
        }
    }
}

constexpr double pi = 3.141592653589793;

// Shapes `frames` frames at `data` by the stop fade, whose first `done`
// frames (the fade's and the silence after it) were delivered before;
// returns how many have been delivered after them. The gain of fade frame k is the raised
// cosine (1 + cos(pi k / n)) / 2, so the first is exactly the frame as it
// was; from frame n on everything is silent.
qint64 applyStopFade(uchar *data, qint64 frames, qint64 done, bool bigEndian)
{
    constexpr int n = Generator::stopFadeFrames;
    shapeFrames(data, frames, done, bigEndian,
                [](qint64 k) { return k >= n ? 0.0 : 0.5 * (1.0 + std::cos(pi * double(k) / n)); });
    return done + frames;
}

// Shapes `frames` frames at `data` by the dip after a stream ran dry, whose
// first `done` frames were delivered before: the raised cosine
// (1 + cos(pi k / a)) / 2 over the first a frames, silence for the next s,
// then (1 - cos(pi k / n)) / 2 over n frames. Returns how many have been
// delivered after them, or -1 once the whole dip has been.
// The frames fadeOutAndIn() shapes.
constexpr qint64 resumeFrames =
    Generator::resumeFadeOutFrames + Generator::resumeSilenceFrames + Generator::stopFadeFrames;

qint64 applyResumeFade(uchar *data, qint64 frames, qint64 done, bool bigEndian, bool fromSilence)
{
    constexpr int a = Generator::resumeFadeOutFrames;
    constexpr int s = Generator::resumeSilenceFrames;
    constexpr int n = Generator::stopFadeFrames;
    const qint64 shaped = std::min<qint64>(frames, a + s + n - done);
    shapeFrames(data, shaped, done, bigEndian, [fromSilence](qint64 k) {
        if (k < a)
            return fromSilence ? 0.0 : 0.5 * (1.0 + std::cos(pi * double(k) / a));
        if (k < a + s)
            return 0.0;
        return 0.5 * (1.0 - std::cos(pi * double(k - a - s) / n));
    });
    return done + frames >= a + s + n ? -1 : done + frames;
}

} // namespace

Generator::Generator(QAudioFormat::Endian sampleByteOrder, QObject *parent)
    : QIODevice(parent), secondaryTone(false), carrierFrequency(0.0f), beatFrequency(0.0f),
      byteOrder(sampleByteOrder), readPosition(0)
{
    generateData();
}

Generator::~Generator() = default;

const double *Generator::mainTerms(float frequency)
{
    quint32 key;
    std::memcpy(&key, &frequency, sizeof key);
    ++termCacheUses;

    MainTerms *slot = &termCache[0];
    for (MainTerms &entry : termCache) {
        if (entry.lastUse != 0 && entry.frequencyBits == key) {
            entry.lastUse = termCacheUses;
            return entry.values.data();
        }
        if (entry.lastUse < slot->lastUse)
            slot = &entry;
    }

    // The least recently used slot: never the one handed out just before in
    // the same build, since there are more than two slots.
    slot->values.resize(sampleRate);
    fillMainTerms(slot->values.data(), frequency);
    slot->frequencyBits = key;
    slot->lastUse = termCacheUses;
    return slot->values.data();
}

void Generator::generateData()
{
    // A buffer that is neither being read nor waiting to be: there are three.
    int slot = 0;
    {
        std::lock_guard<std::mutex> lock(slotLock);
        while (slot == readSlot || slot == pendingSlot)
            ++slot;
    }
    Build &target = builds[static_cast<size_t>(slot)];
    target.pcm.resize(bufferSize);
    target.bigEndian = byteOrder != QAudioFormat::LittleEndian;
    uchar *buffer = reinterpret_cast<uchar *>(target.pcm.data());

    Terms terms;
    terms.left = mainTerms(carrierFrequency);
    terms.right = mainTerms(carrierFrequency + beatFrequency);
    terms.tone = toneTerms();

    if (target.bigEndian) {
        if (secondaryTone)
            renderBuffer<true, true>(buffer, terms);
        else
            renderBuffer<true, false>(buffer, terms);
    } else {
        if (secondaryTone)
            renderBuffer<false, true>(buffer, terms);
        else
            renderBuffer<false, false>(buffer, terms);
    }

    {
        std::lock_guard<std::mutex> lock(slotLock);
        pendingSlot = slot;
    }
    pcmBuffer = target.pcm;
}

void Generator::start()
{
    steppableBytes = 0;
    fadeFrames = -1;
    fadeInFrames = -1;
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

void Generator::fadeOut()
{
    fadeFrames = 0;
}

bool Generator::fadedOut() const
{
    return fadeFrames >= stopFadeFrames;
}

qint64 Generator::framesSinceFadeOut() const
{
    return fadeFrames;
}

void Generator::fadeOutAndIn(bool fromSilence)
{
    dipFromSilence = fromSilence;
    fadeInFrames = 0;
}

qint64 Generator::stepBack(qint64 bytes)
{
    qint64 frames = std::min(bytes, steppableBytes) / bytesPerFrame;
    const qint64 resumed = fadeInFrames;
    if (resumed >= 0)
        frames = std::min(frames, resumed);
    if (frames <= 0)
        return 0;
    const qint64 back = frames * bytesPerFrame;
    readPosition = ((readPosition - back) % bufferSize + bufferSize) % bufferSize;
    steppableBytes -= back;
    if (resumed >= 0)
        fadeInFrames = resumed - frames;
    const qint64 faded = fadeFrames;
    if (faded >= 0)
        fadeFrames = std::max<qint64>(0, faded - frames);
    return back;
}

void Generator::stop()
{
    steppableBytes = 0;
    readPosition = 0;
    fadeFrames = -1;
    fadeInFrames = -1;
    close();
}

qint64 Generator::bytesAvailable() const
{
    return bufferSize + QIODevice::bytesAvailable();
}

bool Generator::takeOverPendingBuild()
{
    std::lock_guard<std::mutex> lock(slotLock);
    if (pendingSlot < 0)
        return false;
    readSlot = pendingSlot;
    pendingSlot = -1;
    return true;
}

qint64 Generator::readData(char *data, qint64 maxSize)
{
    if (maxSize <= 0)
        return 0;

    qint64 position = readPosition;
    qint64 faded = fadeFrames;
    qint64 resumed = fadeInFrames;
    qint64 total = 0;
    while (total < maxSize) {
        // A build completed since is taken over at a whole second only (or
        // when nothing has been read yet), at the same position.
        if ((position % bytesPerSecond == 0 || readSlot < 0) && takeOverPendingBuild())
            steppableBytes = 0;
        const Build &build = builds[static_cast<size_t>(readSlot)];
        // Up to the next whole second at most; the buffer's end is one.
        const qint64 secondEnd = position - position % bytesPerSecond + bytesPerSecond;
        const qint64 chunk = qMin(maxSize - total, secondEnd - position);
        std::memcpy(data + total, build.pcm.constData() + position, static_cast<size_t>(chunk));
        if (resumed >= 0) {
            const qint64 dipLeft = resumeFrames - resumed;
            resumed =
                applyResumeFade(reinterpret_cast<uchar *>(data + total), chunk / bytesPerFrame,
                                resumed, build.bigEndian, dipFromSilence);
            // Read again, the dip would not be shaped: only what follows it
            // may be stepped back into.
            if (resumed < 0)
                steppableBytes = -dipLeft * bytesPerFrame;
        }
        if (faded >= 0) {
            faded = applyStopFade(reinterpret_cast<uchar *>(data + total), chunk / bytesPerFrame,
                                  faded, build.bigEndian);
        }
        position = (position + chunk) % bufferSize;
        total += chunk;
        steppableBytes += chunk;
    }
    readPosition = position;
    if (faded >= 0)
        fadeFrames = faded;
    fadeInFrames = resumed;
    return maxSize;
}

qint64 Generator::writeData(const char *data, qint64 maxSize)
{
    Q_UNUSED(data);
    Q_UNUSED(maxSize);
    return 0;
}
