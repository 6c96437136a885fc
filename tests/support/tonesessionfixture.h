#pragma once

#include "mainwindowinspector.h"
#include "scaledclock.h"
#include "sinkrecorder.h"
#include "windowfixture.h"

#include <QByteArray>

#include <memory>

// A session of the tone alone as the tone's tests hear it: the main window
// (WindowFixture) with the sound "None", the light off and programme 1 chosen,
// and a recording of the test desktop's sink that is live before anything
// plays, so that a session's first frame is caught.
class ToneSessionFixture
{
public:
    // The choices above, made on a window that is shown.
    static void chooseToneAlone(MainWindowInspector inspect);

    // Opens the window on a clock `speed` times as fast as the system's
    // (ScaledClock; the system's own at 1), makes the choices above and
    // starts recording; false when the window is not exposed or the
    // recording has not begun within 5 s.
    bool open(int speed = 1);
    // Ends the recording, then closes the window (if still open).
    void close();

    // Only after a successful open().
    WindowFixture &window() { return windowFixture; }
    MainWindowInspector inspect() const { return windowFixture.inspect(); }
    SinkRecorder &recorder() { return *sinkRecorder; }

    // Clicks Start (Stop while a session runs) and returns the buffer the
    // generator holds right after: the one a session just started plays.
    QByteArray clickStart();
    // Waits, 20 s at most, until the recording holds `frames` frames from
    // its first sound on; returns that sound's first frame, -1 when nothing
    // was played, and puts what was recorded by then in `recording`.
    qint64 firstSound(qint64 frames, QByteArray *recording) const;

private:
    // Declared first: the window, which reads it, goes first.
    std::unique_ptr<ScaledClock> scaledClock;
    WindowFixture windowFixture;
    std::unique_ptr<SinkRecorder> sinkRecorder;
};
