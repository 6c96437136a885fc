#pragma once

#include <QByteArray>
#include <QString>

// The audio of an MP3 file as a decoder is fed with it when the file loops:
// its MPEG audio frames, in order, and nothing else.
namespace Mp3Frames {

struct Stream
{
    QByteArray frames; // the frames, concatenated
    int frameCount = 0;
    int samplesPerFrame = 0; // per channel: every frame of a stream decodes to as many
    int sampleRate = 0;      // Hz
};

// The MPEG audio frames of an MP3 file's bytes. Left out: an
// ID3v2 tag ahead of them; a first frame that carries an encoder's Xing, Info
// or VBRI header (it holds no sound, only seek and gapless information); and
// whatever follows the last whole frame of the stream (ID3v1 or APE tags, a
// frame cut short). All frames share the first one's MPEG version, layer and
// sample rate; the stream ends before a frame that does not. Returns a stream
// without frames and sets `error` when the bytes hold no MPEG audio frame.
Stream audioFrames(const QByteArray &file, QString *error = nullptr);

} // namespace Mp3Frames
