#pragma once

#include <QElapsedTimer>
#include <QString>
#include <QtGlobal>

#include <cstdio>

// A one-line progress display, redrawn in place on a terminal: the share
// done, the session time rendered of the whole and the speed in multiples of
// real time. Shows nothing when disabled.
class ProgressLine
{
public:
    // Enabled only when `enabled` is true and `stream` is a terminal.
    ProgressLine(std::FILE *stream, bool enabled, qint64 totalFrames, int sampleRate);

    // Redraws at most ten times a second.
    void update(qint64 renderedFrames);
    // The last state drawn for good, then a new line.
    void finish(qint64 renderedFrames);
    // Clears the line, for a message that follows.
    void clear();

    // The text of the line, for `renderedFrames` done in `elapsedMs`.
    static QString text(qint64 renderedFrames, qint64 totalFrames, int sampleRate,
                        qint64 elapsedMs);

private:
    void draw(qint64 renderedFrames);

    std::FILE *out;
    bool active;
    bool drawn = false;
    qint64 sessionFrames;
    int rate;
    QElapsedTimer clock;
    qint64 lastDrawMs = -1;
};
