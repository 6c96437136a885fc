#include "toneoutput.h"

#include "audiosetup.h"
#include "generator.h"
#include "tonefeed.h"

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
// How long a stop's fade may take at most, from the stop to the end of the
// stream: a server that went away mid-fade pulls nothing more, and a start
// waiting for the fade must not wait for good.
constexpr qint64 fadeLimitMs = 2000;
// How often a started output is looked at for a stall.
constexpr int progressCheckMs = 100;

// Qt's ALSA realm and the device of ALSA's PulseAudio plugin, which PipeWire
// serves too.
const char alsaRealm[] = "alsa";
const char serverDevice[] = "pulse";
// The stream's queue on that device, and the period its pulls come at:
// 100 ms, refilled every 20 ms (Qt's ALSA output's own default). 60 ms lost
// frames under load. With 10 ms periods, what the server played first after
// the process had been paused skipped the dip that brings the tone back
// from silence in a third of the runs, a click. Why and what was measured:
// docs/design.md, "The tone's queue". Qt reads these once, at the first ALSA
// output opened; a user's own setting is left alone.
const char bufferTimeVariable[] = "QT_ALSA_OUTPUT_BUFFER_TIME";
const char periodTimeVariable[] = "QT_ALSA_OUTPUT_PERIOD_TIME";
const char bufferTimeUs[] = "100000";
const char periodTimeUs[] = "20000";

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
      m_progress(new QTimer(this)), m_notify(new QTimer(this)), m_feed(new ToneFeed(m_clock, this))
{
    m_retry->setInterval(recoveryIntervalMs);
    connect(m_retry, &QTimer::timeout, this, &ToneOutput::recover);
    m_fade->setInterval(fadeCheckMs);
    connect(m_fade, &QTimer::timeout, this, &ToneOutput::checkFade);
    m_progress->setInterval(progressCheckMs);
    connect(m_progress, &QTimer::timeout, this, &ToneOutput::checkProgress);
    m_notify->setTimerType(Qt::PreciseTimer);
    m_notify->setInterval(notifyIntervalMs);
    connect(m_notify, &QTimer::timeout, this, &ToneOutput::notify);
    prepareEnvironment();
    // Posted now, run once the object lives on its thread: the first contact
    // with the server may wait for it, and the output's timers and pulls
    // belong to the thread that makes it.
    QMetaObject::invokeMethod(
        this, [this] { setUp(); }, Qt::QueuedConnection);
}

void ToneOutput::prepareEnvironment()
{
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    if (!qEnvironmentVariableIsSet(bufferTimeVariable) &&
        !qEnvironmentVariableIsSet(periodTimeVariable)) {
        qputenv(bufferTimeVariable, bufferTimeUs);
        qputenv(periodTimeVariable, periodTimeUs);
    }
}

ToneOutput::~ToneOutput()
{
    m_recovery.stopped();
    m_retry->stop();
    m_fade->stop();
    m_progress->stop();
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
        if (device.realm() == QLatin1String(alsaRealm) &&
            device.deviceName() == QLatin1String(serverDevice))
            m_serverDevice = device;
    }
    if (!m_serverDevice.isNull()) {
        // The server takes the requested format as it is, converting it for
        // its sink where it must; asking the device would open a stream.
        makeOutput(m_serverDevice, AudioSetup::requestedFormat());
    } else {
        const QAudioDeviceInfo device = m_default.follow();
        makeOutput(device, negotiatedFormat(device));
    }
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
            m_source = source;
            m_recovery.started();
            m_retry->stop();
            m_stall.restart(m_clock.nowMs());
            m_progress->start();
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
    m_progress->stop();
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
    // The fade goes out behind what the server still holds, and the stream
    // is stopped once all of it has been played.
    m_source->fadeOut();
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
    m_progress->stop();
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
    if (m_serverDevice.isNull()) {
        const QAudioDeviceInfo device = DefaultOutputDevice::current();
        if (!DefaultOutputDevice::isPresent(device)) {
            if (m_recovery.lost(false))
                m_retry->start();
            return;
        }
        if (m_default.changed(device) || !m_output) {
            const QAudioDeviceInfo chosen = m_default.follow(device);
            makeOutput(chosen, negotiatedFormat(chosen));
        }
    } else if (!m_output) {
        makeOutput(m_serverDevice, AudioSetup::requestedFormat());
    }
    const QAudioFormat::Endian order = format().byteOrder();
    if (order != m_builtOrder) {
        m_builtOrder = order;
        emit byteOrderChanged(order);
        return;
    }
    m_stall.restart(m_clock.nowMs());
    m_progress->start();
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
    const bool holds = state == QAudio::ActiveState || state == QAudio::IdleState;
    m_alsaStreams->store(holds && !m_serverDevice.isNull() ? 1 : 0);
    if (state == QAudio::ActiveState) {
        m_recovery.played();
    } else if (state == QAudio::StoppedState && output->error() != QAudio::NoError) {
        m_progress->stop();
        m_notify->stop();
        if (m_recovery.lost(true))
            m_retry->start();
    }
}

void ToneOutput::checkProgress()
{
    m_feed->threadRuns();
    QAudioOutput *output = m_output;
    if (!m_source || !output || m_fade->isActive())
        return;
    const QAudio::State state = output->state();
    // Qt's ALSA output that failed to open its device again while it
    // recovered stops without saying so: lost like one that says it
    // (handleState).
    if (state == QAudio::StoppedState && output->error() != QAudio::NoError) {
        m_progress->stop();
        m_notify->stop();
        if (m_recovery.lost(true))
            m_retry->start();
        return;
    }
    if (state != QAudio::ActiveState && state != QAudio::IdleState)
        return;
    if (m_stall.stalled(output->processedUSecs(), m_clock.nowMs()))
        lose();
}

void ToneOutput::lose()
{
    m_progress->stop();
    m_notify->stop();
    // Stopped by us, so without an error: the recovery is asked here.
    m_output.load()->stop();
    if (m_recovery.lost(true))
        recover();
}

void ToneOutput::recover()
{
    m_retry->stop();
    if (m_recovery.tryNow())
        startOutput();
}
