#include "toneoutput.h"

#include "audiosetup.h"
#include "generator.h"

#include <QAudioOutput>
#include <QPointer>
#include <QTimer>

namespace {
// How often a fading stop looks whether its fade has been played.
constexpr int fadeCheckMs = 5;
// How long a stop lets silence follow its fade beyond the stream's buffer
// before it ends the stream: what the server holds besides (PipeWire's
// graph cycle, the sink's own latency). Silence costs nothing heard; a stream
// ended before its fade has played ends with a click.
constexpr int fadeMarginMs = 300;

QAudioFormat negotiatedFormat(const QAudioDeviceInfo &device)
{
    return AudioSetup::negotiate(
        AudioSetup::requestedFormat(),
        [&device](const QAudioFormat &f) { return device.isFormatSupported(f); },
        [&device](const QAudioFormat &f) { return device.nearestFormat(f); });
}
} // namespace

ToneOutput::ToneOutput()
    : m_recovery(RecoveryPolicy::Rules{-1, false}), m_format(negotiatedFormat(m_default.device())),
      m_retry(new QTimer(this)), m_fade(new QTimer(this))
{
    m_retry->setInterval(recoveryIntervalMs);
    connect(m_retry, &QTimer::timeout, this, &ToneOutput::recover);
    m_fade->setInterval(fadeCheckMs);
    connect(m_fade, &QTimer::timeout, this, &ToneOutput::checkFade);
    // Posted now, run once the object lives on its thread: the output's
    // timers and pulls belong to the thread that makes it.
    QMetaObject::invokeMethod(
        this, [this] { makeOutput(m_default.device()); }, Qt::QueuedConnection);
}

ToneOutput::~ToneOutput()
{
    m_recovery.stopped();
    m_retry->stop();
    m_fade->stop();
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
    if (m_source)
        m_source->stop();
    m_source = nullptr;
    for (const QPointer<QAudioOutput> &output : pending)
        delete output.data();
}

QAudioFormat ToneOutput::format() const
{
    std::lock_guard<std::mutex> lock(m_formatLock);
    return m_format;
}

void ToneOutput::start(Generator *source)
{
    QMetaObject::invokeMethod(
        this, [this, source] { startOnThread(source); }, Qt::QueuedConnection);
}

void ToneOutput::stop()
{
    QMetaObject::invokeMethod(
        this, [this] { stopOnThread(); }, Qt::QueuedConnection);
}

void ToneOutput::startOnThread(Generator *source)
{
    if (m_source)
        finishStop();
    m_source = source;
    m_recovery.started();
    m_retry->stop();
    m_source->start();
    startOnDefaultDevice();
}

void ToneOutput::stopOnThread()
{
    m_recovery.stopped();
    m_retry->stop();
    QAudioOutput *output = m_output;
    const bool playing =
        output && (output->state() == QAudio::ActiveState || output->state() == QAudio::IdleState);
    if (!m_source || !playing || m_fade->isActive()) {
        if (!m_fade->isActive())
            finishStop();
        return;
    }
    // The fade goes out behind what the server still holds, and the stream
    // is stopped once all of it has been played.
    m_source->fadeOut();
    m_fadeWaitsLeft = -1;
    m_fade->start();
}

void ToneOutput::checkFade()
{
    QAudioOutput *output = m_output;
    if (!m_source || !output || output->state() == QAudio::StoppedState) {
        finishStop();
        return;
    }
    if (m_fadeWaitsLeft < 0) {
        if (!m_source->fadedOut())
            return;
        // What the server holds ahead of the fade's end: the stream's
        // buffer, and what the server keeps besides.
        const QAudioFormat agreed = format();
        const int bytesPerMs = agreed.bytesForDuration(1000);
        const int queuedMs = bytesPerMs > 0 ? output->bufferSize() / bytesPerMs : 0;
        m_fadeWaitsLeft = (queuedMs + fadeMarginMs) / fadeCheckMs + 1;
        return;
    }
    if (--m_fadeWaitsLeft <= 0)
        finishStop();
}

void ToneOutput::finishStop()
{
    m_fade->stop();
    if (QAudioOutput *output = m_output) {
        output->stop();
        output->reset();
    }
    if (m_source)
        m_source->stop();
    m_source = nullptr;
}

void ToneOutput::startOnDefaultDevice()
{
    const QAudioDeviceInfo device = DefaultOutputDevice::current();
    if (!DefaultOutputDevice::isPresent(device)) {
        if (m_recovery.lost(false))
            m_retry->start();
        return;
    }
    if (m_default.changed(device) || !m_output) {
        const QAudioFormat::Endian previous = format().byteOrder();
        makeOutput(m_default.follow(device));
        const QAudioFormat::Endian order = format().byteOrder();
        if (order != previous) {
            emit byteOrderChanged(order);
            return;
        }
    }
    m_output.load()->start(m_source);
}

void ToneOutput::makeOutput(const QAudioDeviceInfo &device)
{
    if (QAudioOutput *old = m_output) {
        // Deleting it here would run the event loop inside a start.
        old->disconnect(this);
        old->stop();
        old->deleteLater();
    }
    const QAudioFormat agreed = negotiatedFormat(device);
    {
        std::lock_guard<std::mutex> lock(m_formatLock);
        m_format = agreed;
    }
    auto *output = new QAudioOutput(device, agreed, this);
    output->setNotifyInterval(notifyIntervalMs);
    connect(output, &QAudioOutput::notify, this, &ToneOutput::notify);
    connect(output, &QAudioOutput::stateChanged, this, &ToneOutput::handleState);
    m_output = output;
}

void ToneOutput::handleState(QAudio::State state)
{
    QAudioOutput *output = m_output;
    if (state == QAudio::ActiveState)
        m_recovery.played();
    else if (state == QAudio::StoppedState && output->error() != QAudio::NoError &&
             m_recovery.lost(true))
        m_retry->start();
}

void ToneOutput::recover()
{
    m_retry->stop();
    if (m_recovery.tryNow())
        startOnDefaultDevice();
}
