#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

// Records what a sink of the test desktop plays, through its monitor source,
// as raw 44100 Hz stereo signed 16-bit little-endian frames. Only usable inside
// tools/test-desktop, which names its null sink in VELORIA_TEST_SINK.
class SinkRecorder
{
public:
    // Records `sink`, by default the test desktop's null sink. A recording of
    // the default sink's monitor follows the default when it changes, so a
    // test that changes it records after the change.
    explicit SinkRecorder(const QString &sink = QString());
    ~SinkRecorder();

    // True when the test runs with a recordable sink.
    static bool available();

    // Starts recording; returns false when the recorder could not be started.
    // Recording begins within a few milliseconds; wait for recordedFrames() > 0
    // to be sure the stream is live before playing anything that must be caught.
    bool start();
    // Frames captured so far (the recording keeps running).
    qint64 recordedFrames() const;
    // The whole frames captured so far (the recording keeps running).
    QByteArray recordedSoFar() const;
    // Runs the event loop until the recording holds `frames` frames from its
    // first sounding frame at or after frame `from` on: what reaches the sink
    // reaches it a while after an output has taken it. Returns that frame, or
    // -1 when nothing sounded within `timeoutMs` (with a warning when fewer
    // frames did); `recording` is what was recorded by then.
    qint64 waitForSound(qint64 from, qint64 frames, QByteArray *recording, int timeoutMs) const;
    // Stops recording and returns everything captured since start().
    QByteArray stop();

private:
    QString recordedSink;
    QString path;
    QProcess process;
};
