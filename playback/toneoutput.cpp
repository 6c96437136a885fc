#include "toneoutput.h"

#include "audiosetup.h"
#include "defaultoutputdevice.h"
#include "generator.h"
#include "pulseaudiosystem.h"
#include "tonefeed.h"

#include <QAudioOutput>
#include <QPointer>
#include <QTimer>
#include <QtPlugin>

// The program's own audio realm, linked in.
Q_IMPORT_PLUGIN(PulseAudioSystem)

namespace {
// How often a fading stop looks whether its fade has been played.
constexpr int fadeCheckMs = 5;
// How long a stop lets silence follow its fade beyond the stream's buffer
// before it ends the stream: what the server holds besides (PipeWire's
// graph cycle, the sink's own latency). Silence costs nothing heard; a stream
// ended before its fade has played ends with a click.
constexpr int fadeMarginMs = 300;
// How long a stop's fade may take at most, from the stop to the end of the
// stream: a server that went away mid-fade pulls nothing more, and a start
// waiting for the fade must not wait for good.
constexpr qint64 fadeLimitMs = 2000;
// How often the output's thread says it runs while a session plays
// (ToneFeed::threadRuns).
constexpr int looksMs = 100;

QAudioFormat negotiatedFormat(const QAudioDeviceInfo &device)
{
    return AudioSetup::negotiate(
        AudioSetup::requestedFormat(),
        [&device](const QAudioFormat &f) { return device.isFormatSupported(f); },
        [&device](const QAudioFormat &f) { return device.nearestFormat(f); });
}
} // namespace

ToneOutput::ToneOutput()
    : m_recovery(RecoveryPolicy::Rules{-1, false}),
      m_builtOrder(AudioSetup::requestedFormat().byteOrder()),
      m_format(AudioSetup::requestedFormat()), m_retry(new QTimer(this)), m_fade(new QTimer(this)),
      m_looks(new QTimer(this)), m_notify(new QTimer(this)), m_feed(new ToneFeed(m_clock, this))
{
    m_retry->setInterval(recoveryIntervalMs);
    connect(m_retry, &QTimer::timeout, this, &ToneOutput::recover);
    m_fade->setInterval(fadeCheckMs);
    connect(m_fade, &QTimer::timeout, this, &ToneOutput::checkFade);
    m_looks->setInterval(looksMs);
    connect(m_looks, &QTimer::timeout, m_feed, &ToneFeed::threadRuns);
    m_notify->setTimerType(Qt::PreciseTimer);
    m_notify->setInterval(notifyIntervalMs);
    connect(m_notify, &QTimer::timeout, this, &ToneOutput::notify);
    // Posted now, run once the object lives on its thread: the first contact
    // with the server may wait for it, and the output's timers and pulls
    // belong to the thread that makes it.
    QMetaObject::invokeMethod(
        this, [this] { setUp(); }, Qt::QueuedConnection);
}

ToneOutput::~ToneOutput()
{
    m_recovery.stopped();
    m_retry->stop();
    m_fade->stop();
    m_looks->stop();
    m_notify->stop();
    m_pendingStart = nullptr;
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
    m_feed->end();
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

qint64 ToneOutput::longestPullGapMs() const
{
    return m_feed->longestPullGapMs();
}

qint64 ToneOutput::leastQueuedMs() const
{
    QAudioOutput *output = m_output;
    const int bytesPerMs = format().bytesForDuration(1000);
    if (!output || bytesPerMs <= 0)
        return -1;
    return (output->bufferSize() - m_feed->largestPull()) / bytesPerMs;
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

void ToneOutput::setUp()
{
    DefaultOutputDevice::reachServer(
        this, [this](const QList<QAudioDeviceInfo> &devices) { chooseDevice(devices); });
}

void ToneOutput::chooseDevice(const QList<QAudioDeviceInfo> &devices)
{
    for (const QAudioDeviceInfo &device : devices) {
        if (device.realm() == QLatin1String(PulseAudioSystem::realm) &&
            device.deviceName() == QLatin1String(PulseAudioSystem::device))
            m_device = device;
    }
    if (m_device.isNull())
        qWarning("The tone's audio device is missing: the tone stays silent");
    makeOutput(m_device, negotiatedFormat(m_device));
    m_deviceChosen = true;
    // A start that came before the device was known.
    if (m_source && m_recovery.isStarted() && !m_fade->isActive()) {
        m_retry->stop();
        startOutput();
    }
}

void ToneOutput::startOnThread(Generator *source)
{
    if (m_fade->isActive()) {
        if (plays()) {
            // The new session follows the fade in the same stream.
            m_fade->stop();
            m_feed->follow(source);
            m_feed->rewrite();
            m_source = source;
            m_recovery.started();
            m_retry->stop();
            m_looks->start();
            m_notify->start();
            return;
        }
        m_pendingStart = source;
        return;
    }
    if (m_source)
        finishStop();
    m_source = source;
    m_recovery.started();
    m_retry->stop();
    m_source->start();
    startOutput();
}

bool ToneOutput::plays() const
{
    QAudioOutput *output = m_output;
    return output &&
           (output->state() == QAudio::ActiveState || output->state() == QAudio::IdleState);
}

void ToneOutput::stopOnThread()
{
    m_pendingStart = nullptr;
    m_recovery.stopped();
    m_retry->stop();
    m_looks->stop();
    m_notify->stop();
    if (m_feed->following()) {
        // A session that still waits for the last one's fade: that fade goes
        // on, and ends as a stop's does.
        m_source = m_feed->unfollow();
        m_fadeWaitsLeft = -1;
        m_fadeStartedMs = m_clock.nowMs();
        m_fade->start();
        return;
    }
    const bool playing = plays();
    if (!m_source || !playing || m_fade->isActive()) {
        if (!m_fade->isActive())
            finishStop();
        return;
    }
    // The fade is written over what the server holds, from just ahead of
    // where it plays, and the stream is stopped once all of it has been
    // played.
    m_source->fadeOut();
    m_feed->rewrite();
    m_fadeWaitsLeft = -1;
    m_fadeStartedMs = m_clock.nowMs();
    m_fade->start();
}

void ToneOutput::checkFade()
{
    QAudioOutput *output = m_output;
    const bool done = !m_source || !output || output->state() == QAudio::StoppedState ||
                      m_clock.nowMs() - m_fadeStartedMs > fadeLimitMs;
    if (!done && m_fadeWaitsLeft < 0) {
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
    if (!done && --m_fadeWaitsLeft > 0)
        return;
    finishStop();
    if (Generator *next = m_pendingStart) {
        m_pendingStart = nullptr;
        startOnThread(next);
    }
}

void ToneOutput::finishStop()
{
    m_fade->stop();
    m_looks->stop();
    m_notify->stop();
    if (QAudioOutput *output = m_output) {
        output->stop();
        output->reset();
    }
    m_feed->end();
    if (m_source)
        m_source->stop();
    m_source = nullptr;
}

void ToneOutput::startOutput()
{
    if (!m_deviceChosen) {
        // chooseDevice() starts it.
        return;
    }
    if (!m_output)
        makeOutput(m_device, negotiatedFormat(m_device));
    const QAudioFormat::Endian order = format().byteOrder();
    if (order != m_builtOrder) {
        m_builtOrder = order;
        emit byteOrderChanged(order);
        return;
    }
    m_looks->start();
    m_notify->start();
    m_feed->begin(m_source);
    m_output.load()->start(m_feed);
}

void ToneOutput::makeOutput(const QAudioDeviceInfo &device, const QAudioFormat &agreed)
{
    if (QAudioOutput *old = m_output) {
        // Deleting it here would run the event loop inside a start.
        old->disconnect(this);
        old->stop();
        old->deleteLater();
    }
    {
        std::lock_guard<std::mutex> lock(m_formatLock);
        m_format = agreed;
    }
    auto *output = new QAudioOutput(device, agreed, this);
    connect(output, &QAudioOutput::stateChanged, this, &ToneOutput::handleState);
    m_output = output;
}

void ToneOutput::handleState(QAudio::State state)
{
    QAudioOutput *output = m_output;
    if (state == QAudio::ActiveState) {
        m_recovery.played();
    } else if (state == QAudio::StoppedState && output->error() != QAudio::NoError && m_source &&
               !m_fade->isActive()) {
        m_looks->stop();
        m_notify->stop();
        if (m_recovery.lost(true))
            m_retry->start();
    }
}

void ToneOutput::recover()
{
    m_retry->stop();
    if (m_recovery.tryNow())
        startOutput();
}
