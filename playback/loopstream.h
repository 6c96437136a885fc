#pragma once

#include <phonon/AbstractMediaStream>

#include <QByteArray>
#include <QMutex>

// Serves a loop's MP3 frames (Mp3Frames) to the media back end as one endless
// stream: the frames over and over, from the first one on after each reset
// (the back end resets the stream each time it starts to play it) and after
// each change of frames. The stream is not seekable and has no length, so
// the back end never reaches an end and keeps one decoder for as long as it
// plays.
//
// The back end asks for data from its source thread, which waits until the
// request is answered; Phonon delivers each request on the thread the stream
// lives on. AmbientPlayback owns the stream and keeps it on a thread of its
// own, which answers at once, from memory. reset() and setFrames() may be
// called from any thread. Why a stream and why its own thread:
// docs/design.md, "Ambient loop and the watched player states".
class LoopStream : public Phonon::AbstractMediaStream
{
    Q_OBJECT

public:
    // Bytes handed over per request: 64 KiB, about 2.7 s at 192 kbit/s.
    static constexpr int chunkBytes = 64 * 1024;

    explicit LoopStream(QObject *parent = nullptr);

    // The frames served from now on, from their first byte; empty serves the
    // end of the stream.
    void setFrames(const QByteArray &loopFrames);

protected:
    void reset() override;
    void needData() override;

private:
    QMutex mutex; // guards frames and position
    QByteArray frames;
    int position; // the next byte of `frames` to hand over
};
