/*
 * Describes the device from fixed values: isFormatSupported() decides what is accepted, while the
 * lists only name usual choices within it.
 */
#include "pulsedeviceinfo.h"

namespace {
const char pcm[] = "audio/pcm";
// libpulse's own limits (PA_RATE_MAX, PA_CHANNELS_MAX).
constexpr int mostRate = 384000;
constexpr int mostChannels = 32;
} // namespace

PulseDeviceInfo::PulseDeviceInfo(const QByteArray &device) : deviceId(device) {}

QAudioFormat PulseDeviceInfo::preferredFormat() const
{
    QAudioFormat format;
    format.setCodec(QString::fromLatin1(pcm));
    format.setSampleRate(44100);
    format.setChannelCount(2);
    format.setSampleSize(16);
    format.setSampleType(QAudioFormat::SignedInt);
    format.setByteOrder(QAudioFormat::LittleEndian);
    return format;
}

// Byte order is not tested, since makeStream() in PulseOutput maps either one to a PulseAudio
// format. The bounds are inclusive at the top: 384000 Hz with 32 channels passes, 0 Hz or 33
// channels does not.
bool PulseDeviceInfo::isFormatSupported(const QAudioFormat &format) const
{
    return format.codec() == QLatin1String(pcm) && format.sampleSize() == 16 &&
           format.sampleType() == QAudioFormat::SignedInt && format.sampleRate() > 0 &&
           format.sampleRate() <= mostRate && format.channelCount() > 0 &&
           format.channelCount() <= mostChannels;
}

QString PulseDeviceInfo::deviceName() const
{
    return QString::fromLatin1(deviceId);
}

QStringList PulseDeviceInfo::supportedCodecs()
{
    return {QString::fromLatin1(pcm)};
}

// Narrower than isFormatSupported(), which takes 12000 Hz too though it is not listed. A rate
// added here must stay within mostRate.
QList<int> PulseDeviceInfo::supportedSampleRates()
{
    return {8000, 11025, 16000, 22050, 32000, 44100, 48000, 88200, 96000, 192000};
}

QList<int> PulseDeviceInfo::supportedChannelCounts()
{
    return {1, 2, 3, 4, 5, 6, 7, 8};
}

QList<int> PulseDeviceInfo::supportedSampleSizes()
{
    return {16};
}

QList<QAudioFormat::Endian> PulseDeviceInfo::supportedByteOrders()
{
    return {QAudioFormat::LittleEndian, QAudioFormat::BigEndian};
}

QList<QAudioFormat::SampleType> PulseDeviceInfo::supportedSampleTypes()
{
    return {QAudioFormat::SignedInt};
}
