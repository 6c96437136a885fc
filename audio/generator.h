#pragma once

#include <QAudioFormat>
#include <QByteArray>
#include <QIODevice>

#include <array>
#include <atomic>
#include <mutex>
#include <vector>

// The binaural beat source. Each build synthesises 15 s of 16-bit signed
// stereo PCM at 44100 Hz (661500 frames of 4 bytes, 2646000 bytes): a sine at
// `carrierFrequency` in the left channel, a sine at `carrierFrequency` +
// `beatFrequency` in the right one and, when `secondaryTone` is set, a quiet
// 528 Hz tone added to both. The buffer fades in over its first 52920 frames
// (1.2 s), holds the gain 52919/52920 and fades out over its last 52919 frames.
// Frame n occupies bytes 4n..4n+3, the left sample first.
//
// The device serves that buffer as an endless read-only stream that wraps to
// byte 0 whenever a read reaches the end; reads never come back short and never
// report the end of the data. Writes are refused.
//
// The three frequency and tone fields are written directly by the owner and
// take effect at the next generateData(); nothing else reads them.
//
// Threading contract. The owner's thread (the GUI thread) writes the fields
// and calls generateData(); the pulling thread (the tone output's audio
// thread) calls start(), fadeOut(), fadeOutAndIn(), stop() and reads. A build never touches
// what is being read: it goes into a buffer of its own, with the byte order
// it was built in, and no lock is held while it runs. Reads take the newest
// complete build over only at a whole second of the buffer (a byte offset
// that is a multiple of 176400, byte 0 and the wrap included), at the same
// position; a read that spans such a boundary is split there. With whole
// numbers of hertz every sine completes its cycles within each second, so
// the two buffers join there with no step, however late the build came.
// Until then reads go on from the buffer they were reading, wrapping as ever.
// Every buffer is read, and faded, in its own byte order. pcmBuffer, the last
// complete build, is the owner's to read. Why and what was measured:
// docs/design.md, "The tone's own thread".
class Generator : public QIODevice
{
    Q_OBJECT

public:
    // The device is closed after construction, and the first (silent) buffer
    // is already built.
    Generator(QAudioFormat::Endian sampleByteOrder, QObject *parent);
    ~Generator() override;

    // Add the 528 Hz tone to both channels at the next build. Initially false.
    bool secondaryTone;
    // Left channel frequency in Hz. Initially 0.0.
    float carrierFrequency;
    // The right channel sounds at carrierFrequency + beatFrequency (the sum is
    // formed in single precision). In Hz, initially 0.0.
    float beatFrequency;

    // LittleEndian stores each sample low byte first; any other value high
    // byte first. The order of the next build, like the fields above: a
    // buffer keeps the order it was built in, and is read in it. Set at
    // construction; the owner changes it only for an output device of the
    // other byte order.
    QAudioFormat::Endian byteOrder;
    // Offset of the next byte to deliver, 0..size - 1, in the buffer being
    // read. Moved by the pulling thread; readable from any thread.
    std::atomic<qint64> readPosition;
    // The last complete build, 2646000 bytes: what reads deliver from their
    // next boundary on. Owned by the generator; the owner's thread reads it.
    QByteArray pcmBuffer;

    // Builds a new buffer from the fields above, which reads take over at
    // the next whole second of the buffer they reach. Leaves readPosition
    // and the open state alone; may be called open or closed, while another
    // thread reads. The bytes are exactly those of evaluating, for every
    // frame, the double-precision sin() of the carrier, the right frequency
    // and 528 Hz at (frame mod 44100) / 44100 s, scaled and truncated per
    // sample. The per-second sine tables are cached, so a build with a
    // carrier and right frequency already seen recomputes no sine at all.
    void generateData();
    // Opens the device read-only and unbuffered (each read reaches
    // readData(), so a fade asked for shapes the very next read), unfaded.
    void start();
    // From the next read on, what is delivered fades out over
    // stopFadeFrames (a raised cosine from full to zero gain), and silence
    // follows; the buffer itself is left as it is. For an end without a
    // click.
    void fadeOut();
    // Whether the whole fade has been delivered since fadeOut().
    bool fadedOut() const;
    // Frames delivered since fadeOut(), the fade's (stopFadeFrames) and the
    // silence after it; -1 while no stop fade was asked for.
    qint64 framesSinceFadeOut() const;
    // From the next read on, what is delivered fades out over
    // resumeFadeOutFrames (a raised cosine from full to zero gain, its first
    // frame as it was), is silent for resumeSilenceFrames, and fades in again
    // over stopFadeFrames (from zero to full), after which it is the
    // buffer's as ever; the read position goes on as always. For a stream
    // that ran dry and plays on: whatever the server makes of its first
    // milliseconds falls on silence, and the tone comes back without a
    // click. A stop fade, before or after, shapes what this leaves. With
    // `fromSilence` the fade out is silent too: for a stream whose server
    // dropped what it held, so that wherever the server begins, it begins
    // on silence.
    void fadeOutAndIn(bool fromSilence = false);
    // Steps the read position back by at most `bytes` (whole frames), for
    // the bytes to be read again: shaped by a stop fade begun since
    // (fadeOut(), which then begins no later than at the position stepped
    // back to) and a dip in progress, as before. Never steps back beyond the
    // start, the latest take-over of a build, or the end of a dip, so what
    // is read again is what was read, where it is not faded. Returns the
    // bytes stepped back. For the pulling thread.
    qint64 stepBack(qint64 bytes);
    // Rewinds to byte 0 and closes the device.
    void stop();

    // The stream every build fills and every output of the tone plays: PCM
    // at 44100 Hz, two channels (left first), 16-bit signed integer samples,
    // requested low byte first; 15 s a buffer. The one place these are
    // stated: the outputs' format, their notify interval and the renderer's
    // sample clock derive from them.
    static constexpr int sampleRate = 44100;
    static constexpr int channelCount = 2;
    static constexpr int sampleBits = 16;
    static constexpr QAudioFormat::SampleType sampleType = QAudioFormat::SignedInt;
    static constexpr QAudioFormat::Endian requestedByteOrder = QAudioFormat::LittleEndian;
    static constexpr int bytesPerFrame = channelCount * sampleBits / 8; // 4
    static constexpr int bytesPerSecond = sampleRate * bytesPerFrame;   // 176400
    static constexpr int bufferSeconds = 15;
    static constexpr int bufferFrames = bufferSeconds * sampleRate;  // 661500
    static constexpr int bufferBytes = bufferFrames * bytesPerFrame; // 2646000

    // The stop fade: 25 ms.
    static constexpr int stopFadeFrames = 1103;
    // fadeOutAndIn()'s fade out (5 ms) and the silence after it (200 ms,
    // more than the output queues); its fade in is as long as the stop fade.
    static constexpr int resumeFadeOutFrames = 221;
    static constexpr int resumeSilenceFrames = 8820;

    // The buffer size plus whatever the base class reports: never below
    // 2646000, open or closed.
    qint64 bytesAvailable() const override;

protected:
    // Circular copy of exactly `maxSize` bytes from readPosition on, wrapping
    // as often as needed, taking a new build over at each whole second it
    // reaches, shaped by the fades after fadeOutAndIn() and fadeOut(). Never
    // allocates. The
    // output reads whole frames.
    qint64 readData(char *data, qint64 maxSize) override;
    // Accepts nothing: returns 0 for any length.
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    // The scaled main terms 0.7 * (32767.0 * sin(...)) of one frequency for
    // the 44100 time indices of a second.
    struct MainTerms
    {
        quint32 frequencyBits = 0; // the float's bit pattern, the cache key
        quint64 lastUse = 0;       // 0 while the slot is empty
        std::vector<double> values;
    };

    const double *mainTerms(float frequency);

    // The left and right tables of one build are both held, so at least two
    // slots; a few more keep the values of recent builds.
    std::array<MainTerms, 4> termCache;
    quint64 termCacheUses = 0;

    // One build: its bytes and the byte order they were stored in.
    struct Build
    {
        QByteArray pcm;
        bool bigEndian = false;
    };

    // Takes the newest complete build over, if there is one; returns
    // whether it did. For the pulling thread.
    bool takeOverPendingBuild();

    // Three buffers: the one being read, the last complete build waiting to
    // be taken over, and the one being built. The indices change under
    // slotLock, held only for that; -1 when there is none. readSlot is
    // written by the pulling thread alone.
    std::array<Build, 3> builds;
    std::mutex slotLock;
    int readSlot = -1;
    int pendingSlot = -1;

    // The bytes read since the latest take-over, start() or dip's end: how
    // far stepBack() may go. Pulling thread only.
    qint64 steppableBytes = 0;
    // Frames delivered since fadeOut(); -1 while not fading.
    std::atomic<qint64> fadeFrames{-1};
    // fadeOutAndIn()'s fromSilence.
    std::atomic<bool> dipFromSilence{false};
    // Frames delivered since fadeOutAndIn(); -1 once its fade in is over,
    // or none was asked for.
    std::atomic<qint64> fadeInFrames{-1};
};
