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
    : stream(stream), enabled(enabled && isatty(fileno(stream))), totalFrames(totalFrames),
      sampleRate(sampleRate)
{
    clock.start();
}

QString ProgressLine::text(qint64 renderedFrames, qint64 totalFrames, int sampleRate,
                           qint64 elapsedMs)
{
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
        stream, "\r%s\033[K",
        text(renderedFrames, totalFrames, sampleRate, clock.elapsed()).toLocal8Bit().constData());
    std::fflush(stream);
    drawn = true;
}

void ProgressLine::update(qint64 renderedFrames)
{
    if (!enabled)
        return;
    const qint64 now = clock.elapsed();
    if (lastDrawMs >= 0 && now - lastDrawMs < 100)
        return;
    lastDrawMs = now;
    draw(renderedFrames);
}

void ProgressLine::finish(qint64 renderedFrames)
{
    if (!enabled)
        return;
    draw(renderedFrames);
    std::fputc('\n', stream);
    drawn = false;
}

void ProgressLine::clear()
{
    if (!enabled || !drawn)
        return;
    std::fputs("\r\033[K", stream);
    std::fflush(stream);
    drawn = false;
}
