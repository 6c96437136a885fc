/*
 * Answers each request with a full chunk copied from the frames under the mutex, going on from the
 * byte where the last one stopped.
 */
#include "loopstream.h"

#include <QMutexLocker>

#include <algorithm>

LoopStream::LoopStream(QObject *parent) : Phonon::AbstractMediaStream(parent), position(0)
{
    setStreamSize(-1); // endless
    setStreamSeekable(false);
}

void LoopStream::setFrames(const QByteArray &loopFrames)
{
    const QMutexLocker locker(&mutex);
    frames = loopFrames;
    position = 0;
}

void LoopStream::reset()
{
    const QMutexLocker locker(&mutex);
    position = 0;
}

void LoopStream::needData()
{
    QByteArray chunk;
    {
        const QMutexLocker locker(&mutex);
        if (!frames.isEmpty()) {
            chunk.reserve(chunkBytes);
            // Wraps inside a chunk: with 50000 bytes of frames at position 0 it takes 50000, then
            // 15536, and the next request begins at byte 15536.
            while (chunk.size() < chunkBytes) {
                const int count = std::min(chunkBytes - chunk.size(), frames.size() - position);
                chunk.append(frames.constData() + position, count);
                position = (position + count) % frames.size();
            }
        }
    }
    if (chunk.isEmpty())
        endOfData();
    else
        writeData(chunk);
}
