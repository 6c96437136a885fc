#pragma once

#include "generator.h"
#include "mp3frames.h"

#include <QString>
#include <QtGlobal>

#include <functional>
#include <vector>

// An ambient sound looping for ever, decoded: the sound of one MP3 decoder
// fed with the file's audio frames over and over (Mp3Frames::audioFrames), so
// that the seam is the frames' own and nothing is trimmed, faded or skipped
// there. 16-bit stereo at 44100 Hz.
//
// Every pass after the first decodes to the same samples; the first differs
// only at its very start, where the decoder begins from silence rather than
// from the end of a pass. So the loop is held as one pass (`period`) plus the
// first pass's samples up to the last one that differs (`head`), never more.
class AmbientLoop
{
public:
    // The tone's rate, which the loop is mixed with.
    static constexpr int sampleRate = Generator::sampleRate;

    // Decodes the loop of `stream`. On failure (no frames, a sample rate
    // other than 44100 Hz, frames libmpg123 rejects, or `cancelled` returning
    // true, which it is asked between frames) returns an empty loop and sets
    // `error`.
    static AmbientLoop decode(const Mp3Frames::Stream &stream, QString *error,
                              const std::function<bool()> &cancelled = {});

    // The loop of the MP3 file at `path`. On failure returns an empty loop
    // and sets `error` to what is wrong with the file, worded to follow its
    // name ("cannot be read: ...", "holds no MPEG audio", ...).
    static AmbientLoop load(const QString &path, QString *error,
                            const std::function<bool()> &cancelled = {});

    // A loop of `pass` (interleaved stereo frames) repeated as it is.
    static AmbientLoop fromPass(std::vector<qint16> pass);

    bool isEmpty() const { return period.empty(); }
    // The frames of one pass, and of the first pass's start that differs
    // from the later passes.
    qint64 passFrames() const { return qint64(period.size() / 2); }
    qint64 headFrames() const { return qint64(head.size() / 2); }

    // Writes `count` frames of the loop, from frame `first` of the first pass
    // on, into `out` (interleaved left, right).
    void read(qint64 first, qint16 *out, int count) const;

private:
    std::vector<qint16> head;
    std::vector<qint16> period;
};
