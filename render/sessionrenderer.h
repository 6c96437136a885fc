#pragma once

#include "generator.h"
#include "sessiontimeline.h"

#include <vector>

class AmbientLoop;

// A session's sound, made block by block as it would play: the generator's
// buffers on the timeline's 15 s schedule, with the ambient loop (if any)
// added from the session's first frame. The session's last `fadeFrames`
// frames fade tone and ambient sound together to silence; every frame before
// them is the mix itself. Holds one tone buffer and one block, never the
// session.
class SessionRenderer
{
public:
    // A block is at most this many frames; blocks never straddle two buffers.
    static constexpr int blockFrames = SessionTimeline::sampleRate;
    // 1.2 s, as long as a tone buffer's own fades. A frame of the fade keeps
    // n / fadeFrames of the mix (truncated toward zero), n being the frames
    // that follow it: the last frame is 0.
    static constexpr int fadeFrames = 52920;

    // `ambient` may be null (no ambient sound) and must outlive the renderer.
    SessionRenderer(const SessionTimeline &timeline, bool secondaryTone,
                    const AmbientLoop *ambient);

    // Makes the next block. False when the session is complete, or when a
    // sample of the block reached full scale (see clippedFrame()).
    bool next();
    // The last block made: blockSize() interleaved stereo frames.
    const qint16 *block() const { return mixed.data(); }
    int blockSize() const { return blockLength; }

    // Frames made so far, the last block's included.
    qint64 renderedFrames() const { return position; }
    // The session frame holding the first sample at full scale, -1 while none
    // did.
    qint64 clippedFrame() const { return clipped; }

private:
    SessionTimeline plan;
    Generator generator;
    const AmbientLoop *loop;
    std::vector<qint16> ambientBlock;
    std::vector<qint16> mixed;
    int bufferIndex = -1; // the buffer the generator holds
    int blockLength = 0;
    qint64 position = 0;
    qint64 clipped = -1;
};
