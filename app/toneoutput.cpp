#include "toneoutput.h"

#include "audiosetup.h"
#include "generator.h"

#include <QAudioOutput>
#include <QPointer>
#include <QTimer>

namespace {
// The name under which PipeWire's PulseAudio server reports its default sink
// for as long as the sink it last named has gone; a stream to it plays on the
// server's default of that moment.
const char serverDefault[] = "@DEFAULT_SINK@";

// Whether a stream can be started on `device` now without waiting for good:
// it is a sink of the server that the back end still knows (it forgets a
// sink's format when the server reports the sink removed), or the server's
// own name for its default.
bool isPresent(const QAudioDeviceInfo &device)
{
    return !device.isNull() && (device.preferredFormat().isValid() ||
                                device.deviceName() == QLatin1String(serverDefault));
}
} // namespace

ToneOutput::ToneOutput(QObject *parent) : QObject(parent), m_recovery(new QTimer(this))
{
    m_recovery->setInterval(recoveryIntervalMs);
    connect(m_recovery, &QTimer::timeout, this, &ToneOutput::recover);
    makeOutput(QAudioDeviceInfo::defaultOutputDevice());
}

ToneOutput::~ToneOutput()
{
    m_source = nullptr;
    m_recovery->stop();
    // Each output's destructor runs the event loop: none of them may reach
    // this object any more, and the current one stops first, because tearing
    // down a stream that still pulls can abort the program.
    const QList<QAudioOutput *> outputs = findChildren<QAudioOutput *>();
    QList<QPointer<QAudioOutput>> pending;
    for (QAudioOutput *output : outputs) {
        output->disconnect(this);
        output->stop();
        pending << output;
    }
    for (const QPointer<QAudioOutput> &output : pending)
        delete output.data();
}

void ToneOutput::start(Generator *source)
{
    m_source = source;
    m_recovery->stop();
    startOnDefaultDevice();
}

void ToneOutput::stop()
{
    m_source = nullptr;
    m_recovery->stop();
    m_output->stop();
    m_output->reset();
}

void ToneOutput::startOnDefaultDevice()
{
    const QAudioDeviceInfo device = QAudioDeviceInfo::defaultOutputDevice();
    if (!isPresent(device)) {
        m_recovery->start();
        return;
    }
    if (device != m_device) {
        makeOutput(device);
        if (m_source->byteOrder != m_format.byteOrder()) {
            m_source->byteOrder = m_format.byteOrder();
            m_source->generateData();
        }
    }
    m_output->start(m_source);
}

void ToneOutput::makeOutput(const QAudioDeviceInfo &device)
{
    if (m_output) {
        // Deleting it here would run the event loop inside a start.
        m_output->disconnect(this);
        m_output->stop();
        m_output->deleteLater();
    }
    m_device = device;
    m_format = AudioSetup::negotiate(
        AudioSetup::requestedFormat(),
        [&device](const QAudioFormat &f) { return device.isFormatSupported(f); },
        [&device](const QAudioFormat &f) { return device.nearestFormat(f); });
    m_output = new QAudioOutput(device, m_format, this);
    m_output->setNotifyInterval(notifyIntervalMs);
    connect(m_output, &QAudioOutput::notify, this, &ToneOutput::notify);
    connect(m_output, &QAudioOutput::stateChanged, this, &ToneOutput::handleState);
}

void ToneOutput::handleState(QAudio::State state)
{
    if (m_source && state == QAudio::StoppedState && m_output->error() != QAudio::NoError)
        m_recovery->start();
}

void ToneOutput::recover()
{
    m_recovery->stop();
    if (m_source)
        startOnDefaultDevice();
}
