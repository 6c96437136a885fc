/*
 * Formats the render's progress and rewrites one terminal line with it. update() may be called
 * after every block, as it limits its own drawing; finish() and clear() each end the display, one
 * keeping the line and the other wiping it.
 */
#include "progressline.h"

#include <unistd.h>

namespace {

QString clockTime(qint64 seconds)
{
    return QString::asprintf("%02lld:%02lld:%02lld", seconds / 3600, seconds % 3600 / 60,
                             seconds % 60);
}

} // namespace

ProgressLine::ProgressLine(std::FILE *stream, bool enabled, qint64 totalFrames, int sampleRate)
    : out(stream), active(enabled && isatty(fileno(stream))), sessionFrames(totalFrames),
      rate(sampleRate)
{
    clock.start();
}

QString ProgressLine::text(qint64 renderedFrames, qint64 totalFrames, int sampleRate,
                           qint64 elapsedMs)
{
    // Rounds down, so 100% appears only once every frame is done; an empty session counts as
    // complete.
    const int percent = totalFrames > 0 ? int(100 * renderedFrames / totalFrames) : 100;
    QString line = QString::asprintf("%3d%%  ", percent) + clockTime(renderedFrames / sampleRate) +
                   " of " + clockTime(totalFrames / sampleRate);
    if (elapsedMs > 0)
        line += QString::asprintf("  %.0fx real time",
                                  double(renderedFrames) * 1000.0 / sampleRate / double(elapsedMs));
    return line;
}

void ProgressLine::draw(qint64 renderedFrames)
{
    // \r and the erase-to-end-of-line sequence redraw the line in place.
    std::fprintf(
        out, "\r%s\033[K",
        text(renderedFrames, sessionFrames, rate, clock.elapsed()).toLocal8Bit().constData());
    std::fflush(out);
    drawn = true;
}

void ProgressLine::update(qint64 renderedFrames)
{
    if (!active)
        return;
    const qint64 now = clock.elapsed();
    // lastDrawMs starts at -1, so the first call draws at once.
    if (lastDrawMs >= 0 && now - lastDrawMs < 100)
        return;
    lastDrawMs = now;
    draw(renderedFrames);
}

void ProgressLine::finish(qint64 renderedFrames)
{
    if (!active)
        return;
    // Skips the 100 ms limit, or the last state could go unshown.
    draw(renderedFrames);
    std::fputc('\n', out);
    // Makes a later clear() leave the finished line alone.
    drawn = false;
}

void ProgressLine::clear()
{
    if (!active || !drawn)
        return;
    std::fputs("\r\033[K", out);
    std::fflush(out);
    drawn = false;
}
