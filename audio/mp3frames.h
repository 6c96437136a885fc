#pragma once

#include <QByteArray>
#include <QString>

// The audio of an MP3 file as a decoder is fed with it when the file loops:
// its MPEG audio frames, in order, and nothing else. This is the ambient loop
// of the program, in one place: the window's player serves these frames to its
// media back end as one endless stream (AmbientPlayer, LoopStream) and the
// renderer feeds the same frames round and round to libmpg123 (AmbientLoop),
// so both decode the same samples, seam for seam: one decoder going on from
// the last frame into the first, never reset.
namespace Mp3Frames {

struct Stream
{
    QByteArray frames; // the frames, concatenated
    int frameCount = 0;
    int samplesPerFrame = 0; // per channel: every frame of a stream decodes to as many
    int sampleRate = 0;      // Hz
};

// The MPEG audio frames of an MP3 file's bytes: from the first three whole
// frames of one stream in a row on (fewer are taken for a chance match, not
// for audio). Left out: an ID3v2 tag or other bytes ahead of them; a first
// frame that carries an encoder's Xing, Info or VBRI header (it holds no
// sound, only seek and gapless information); and whatever follows the last
// whole frame of the stream (ID3v1 or APE tags, a frame cut short). All frames share the first
// one's MPEG version, layer and sample rate; the stream ends before a frame that does not. Returns
// a stream without frames and sets `error` when the bytes hold no MPEG audio frame.
Stream audioFrames(const QByteArray &file, QString *error = nullptr);

} // namespace Mp3Frames
