// The test desktop's audio path: what a QAudioOutput plays reaches the null
// sink unchanged, and the recorder hears it. Other audio tests stand on this.

#include "pcmmatch.h"
#include "sinkrecorder.h"
#include "testmain.h"

#include <QAudioDeviceInfo>
#include <QAudioOutput>
#include <QtTest>

#include <cmath>
#include <cstring>

namespace {

// An endless read-only stream that repeats one buffer.
class LoopDevice : public QIODevice
{
public:
    explicit LoopDevice(QByteArray data) : payload(std::move(data)) {}
    qint64 bytesAvailable() const override { return payload.size() + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *out, qint64 length) override
    {
        for (qint64 done = 0; done < length;) {
            const qint64 chunk = qMin(length - done, qint64(payload.size()) - pos);
            std::memcpy(out + done, payload.constData() + pos, size_t(chunk));
            pos = (pos + chunk) % payload.size();
            done += chunk;
        }
        return length;
    }
    qint64 writeData(const char *, qint64) override { return 0; }

private:
    QByteArray payload;
    qint64 pos = 0;
};

// One second of 440 Hz left and 660 Hz right at half scale, little endian.
QByteArray toneSecond()
{
    QByteArray data(44100 * 4, Qt::Uninitialized);
    for (int i = 0; i < 44100; ++i) {
        const qint16 left = qint16(16000 * std::sin(2 * M_PI * 440 * i / 44100.0));
        const qint16 right = qint16(16000 * std::sin(2 * M_PI * 660 * i / 44100.0));
        std::memcpy(data.data() + 4 * i, &left, 2);
        std::memcpy(data.data() + 4 * i + 2, &right, 2);
    }
    return data;
}

} // namespace

class TestAudioEnvironment : public QObject
{
    Q_OBJECT

private slots:
    void playedToneIsRecordedBitExact();
};

void TestAudioEnvironment::playedToneIsRecordedBitExact()
{
    QVERIFY2(SinkRecorder::available(), "run inside tools/test-desktop");
    QAudioFormat format;
    format.setSampleRate(44100);
    format.setChannelCount(2);
    format.setSampleSize(16);
    format.setCodec(QStringLiteral("audio/pcm"));
    format.setByteOrder(QAudioFormat::LittleEndian);
    format.setSampleType(QAudioFormat::SignedInt);
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    QVERIFY(!device.isNull());
    QVERIFY(device.isFormatSupported(format));

    SinkRecorder recorder;
    QVERIFY(recorder.start());
    QTRY_VERIFY_WITH_TIMEOUT(recorder.recordedFrames() > 0, 5000);

    const QByteArray tone = toneSecond();
    LoopDevice source(tone);
    source.open(QIODevice::ReadOnly);
    QAudioOutput output(device, format);
    output.start(&source);
    // Skip the very start, then require a whole second to match the tone
    // exactly. What reaches the sink reaches it a while after the output took
    // it, so the recording is checked as it grows.
    QByteArray recording;
    const qint64 first = recorder.waitForSound(0, 100 + 44100, &recording, 20000);
    output.stop();
    recorder.stop();

    QVERIFY2(first >= 0, "the recording is silent");
    const qint64 from = first + 100;
    QVERIFY2(recording.size() / 4 >= from + 44100, "recording too short");
    QVERIFY2(PcmMatch::locateInLoop(recording, from, 44100, tone) >= 0,
             qPrintable(PcmMatch::describeMatch(recording, from, tone)));
}

VELORIA_TEST_GUILESS_MAIN(TestAudioEnvironment)
#include "tst_audioenvironment.moc"
