/*
 * Walks the session one block at a time: each step takes the tone from the generator's current
 * buffer, adds the ambient loop at the same session position, checks for full scale and fades the
 * end. The position alone decides which buffer, offset and fade apply.
 */
#include "sessionrenderer.h"

#include "ambientloop.h"
#include "mixer.h"
#include "sessionplan.h"

SessionRenderer::SessionRenderer(const SessionTimeline &timeline, bool secondaryTone,
                                 const AmbientLoop *ambient)
    : plan(timeline), generator(QAudioFormat::LittleEndian, nullptr), loop(ambient),
      ambientBlock(ambient ? 2 * blockFrames : 0), mixed(2 * blockFrames)
{
    generator.carrierFrequency = SessionPlan::carrierFrequency;
    generator.secondaryTone = secondaryTone;
}

bool SessionRenderer::next()
{
    blockLength = 0;
    if (clipped >= 0 || position >= plan.totalFrames())
        return false;

    const int index = int(position / SessionTimeline::bufferFrames);
    const SessionTimeline::Buffer buffer = plan.buffer(index);
    // Generates once per 15 s buffer, which then serves up to 15 blocks; the beat frequency must
    // be set first.
    if (index != bufferIndex) {
        generator.beatFrequency = float(buffer.beatFrequency);
        generator.generateData();
        bufferIndex = index;
    }
    const int offset = int(position - buffer.firstFrame);
    const int frames = qMin(blockFrames, buffer.frames - offset);

    if (loop)
        loop->read(position, ambientBlock.data(), frames);
    const qint64 over = Mixer::mix(generator.pcmBuffer.constData() + 4 * qint64(offset),
                                   loop ? ambientBlock.data() : nullptr, mixed.data(), frames);
    if (over >= 0) {
        // The position stays put, so the rejected block is not counted and later calls keep
        // returning false.
        clipped = position + over;
        return false;
    }
    // Runs after the mix, so full scale is judged on unfaded sums. The first faded frame keeps
    // 52919/52920.
    const qint64 fadeFirst = plan.totalFrames() - fadeFrames;
    for (qint64 frame = qMax(position, fadeFirst); frame < position + frames; ++frame) {
        const qint64 following = plan.totalFrames() - 1 - frame;
        qint16 *out = mixed.data() + 2 * (frame - position);
        out[0] = qint16(out[0] * following / fadeFrames);
        out[1] = qint16(out[1] * following / fadeFrames);
    }
    blockLength = frames;
    position += frames;
    return true;
}
