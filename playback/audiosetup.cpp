#include "audiosetup.h"

QAudioFormat AudioSetup::requestedFormat()
{
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(2);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    return format;
}

QAudioFormat AudioSetup::negotiate(const QAudioFormat &requested,
                                   const std::function<bool(const QAudioFormat &)> &isSupported,
                                   const std::function<QAudioFormat(const QAudioFormat &)> &nearest)
{
    return isSupported(requested) ? requested : nearest(requested);
}
