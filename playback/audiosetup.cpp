/*
 * Fills a PCM format from the generator's constants and, separately, picks between a requested
 * format and a device's substitute; neither function keeps state.
 */
#include "audiosetup.h"

#include "generator.h"

QAudioFormat AudioSetup::requestedFormat()
{
    QAudioFormat format;
    format.setSampleRate(Generator::sampleRate);
    format.setChannelCount(Generator::channelCount);
    format.setSampleSize(Generator::sampleBits);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(Generator::requestedByteOrder);
    format.setSampleType(Generator::sampleType);
    return format;
}

QAudioFormat AudioSetup::negotiate(const QAudioFormat &requested,
                                   const std::function<bool(const QAudioFormat &)> &isSupported,
                                   const std::function<QAudioFormat(const QAudioFormat &)> &nearest)
{
    // The nearest callback runs only after a refusal, and its answer is returned unchecked, so
    // rate, channels or sample type may differ from those requested.
    return isSupported(requested) ? requested : nearest(requested);
}
