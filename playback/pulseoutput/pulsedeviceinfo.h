#pragma once

#include <QtMultimedia/qaudiosystem.h>

// The one output device of PulseAudioSystem: the server's default sink,
// which takes 16-bit signed PCM at any rate and channel count the server
// converts, in either byte order. Reaches no server.
class PulseDeviceInfo : public QAbstractAudioDeviceInfo
{
    Q_OBJECT

public:
    explicit PulseDeviceInfo(const QByteArray &device);

    QAudioFormat preferredFormat() const override;
    bool isFormatSupported(const QAudioFormat &format) const override;
    QString deviceName() const override;
    QStringList supportedCodecs() override;
    QList<int> supportedSampleRates() override;
    QList<int> supportedChannelCounts() override;
    QList<int> supportedSampleSizes() override;
    QList<QAudioFormat::Endian> supportedByteOrders() override;
    QList<QAudioFormat::SampleType> supportedSampleTypes() override;

private:
    QByteArray deviceId;
};
