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
    : policy(RecoveryPolicy::Rules{-1, false}),
      builtOrder(AudioSetup::requestedFormat().byteOrder()),
      streamFormat(AudioSetup::requestedFormat()), retryTimer(new QTimer(this)),
      fadeTimer(new QTimer(this)), looksTimer(new QTimer(this)), notifyTimer(new QTimer(this)),
      feed(new ToneFeed(steadyClock, this))
{
    retryTimer->setInterval(recoveryIntervalMs);
    connect(retryTimer, &QTimer::timeout, this, &ToneOutput::recover);
    fadeTimer->setInterval(fadeCheckMs);
    connect(fadeTimer, &QTimer::timeout, this, &ToneOutput::checkFade);
    looksTimer->setInterval(looksMs);
    connect(looksTimer, &QTimer::timeout, feed, &ToneFeed::threadRuns);
    notifyTimer->setTimerType(Qt::PreciseTimer);
    notifyTimer->setInterval(notifyIntervalMs);
    connect(notifyTimer, &QTimer::timeout, this, &ToneOutput::notify);
    // Posted now, run once the object lives on its thread: the first contact
    // with the server may wait for it, and the output's timers and pulls
    // belong to the thread that makes it.
    QMetaObject::invokeMethod(
        this, [this] { setUp(); }, Qt::QueuedConnection);
}

ToneOutput::~ToneOutput()
{
    policy.stopped();
    retryTimer->stop();
    fadeTimer->stop();
    looksTimer->stop();
    notifyTimer->stop();
    pendingStart = nullptr;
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
    feed->end();
    if (startedSource)
        startedSource->stop();
    startedSource = nullptr;
    for (const QPointer<QAudioOutput> &output : pending)
        delete output.data();
}

QAudioFormat ToneOutput::format() const
{
    std::lock_guard<std::mutex> lock(formatLock);
    return streamFormat;
}

qint64 ToneOutput::longestPullGapMs() const
{
    return feed->longestPullGapMs();
}

qint64 ToneOutput::leastQueuedMs() const
{
    QAudioOutput *output = currentOutput;
    const int bytesPerMs = format().bytesForDuration(1000);
    if (!output || bytesPerMs <= 0)
        return -1;
    return (output->bufferSize() - feed->largestPull()) / bytesPerMs;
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
            realmDevice = device;
    }
    if (realmDevice.isNull())
        qWarning("The tone's audio device is missing: the tone stays silent");
    makeOutput(realmDevice, negotiatedFormat(realmDevice));
    deviceChosen = true;
    // A start that came before the device was known.
    if (startedSource && policy.isStarted() && !fadeTimer->isActive()) {
        retryTimer->stop();
        startOutput();
    }
}

void ToneOutput::startOnThread(Generator *source)
{
    if (fadeTimer->isActive()) {
        if (plays()) {
            // The new session follows the fade in the same stream.
            fadeTimer->stop();
            feed->follow(source);
            feed->rewrite();
            startedSource = source;
            policy.started();
            retryTimer->stop();
            looksTimer->start();
            notifyTimer->start();
            return;
        }
        pendingStart = source;
        return;
    }
    if (startedSource)
        finishStop();
    startedSource = source;
    policy.started();
    retryTimer->stop();
    startedSource->start();
    startOutput();
}

bool ToneOutput::plays() const
{
    QAudioOutput *output = currentOutput;
    return output &&
           (output->state() == QAudio::ActiveState || output->state() == QAudio::IdleState);
}

void ToneOutput::stopOnThread()
{
    pendingStart = nullptr;
    policy.stopped();
    retryTimer->stop();
    looksTimer->stop();
    notifyTimer->stop();
    if (feed->following()) {
        // A session that still waits for the last one's fade: that fade goes
        // on, and ends as a stop's does.
        startedSource = feed->unfollow();
        fadeWaitsLeft = -1;
        fadeStartedMs = steadyClock.nowMs();
        fadeTimer->start();
        return;
    }
    const bool playing = plays();
    if (!startedSource || !playing || fadeTimer->isActive()) {
        if (!fadeTimer->isActive())
            finishStop();
        return;
    }
    // The fade is written over what the server holds, from just ahead of
    // where it plays, and the stream is stopped once all of it has been
    // played.
    startedSource->fadeOut();
    feed->rewrite();
    fadeWaitsLeft = -1;
    fadeStartedMs = steadyClock.nowMs();
    fadeTimer->start();
}

void ToneOutput::checkFade()
{
    QAudioOutput *output = currentOutput;
    const bool done = !startedSource || !output || output->state() == QAudio::StoppedState ||
                      steadyClock.nowMs() - fadeStartedMs > fadeLimitMs;
    if (!done && fadeWaitsLeft < 0) {
        if (!startedSource->fadedOut())
            return;
        // What the server holds ahead of the fade's end: the stream's
        // buffer, and what the server keeps besides.
        const QAudioFormat agreed = format();
        const int bytesPerMs = agreed.bytesForDuration(1000);
        const int queuedMs = bytesPerMs > 0 ? output->bufferSize() / bytesPerMs : 0;
        fadeWaitsLeft = (queuedMs + fadeMarginMs) / fadeCheckMs + 1;
        return;
    }
    if (!done && --fadeWaitsLeft > 0)
        return;
    finishStop();
    if (Generator *next = pendingStart) {
        pendingStart = nullptr;
        startOnThread(next);
    }
}

void ToneOutput::finishStop()
{
    fadeTimer->stop();
    looksTimer->stop();
    notifyTimer->stop();
    if (QAudioOutput *output = currentOutput) {
        output->stop();
        output->reset();
    }
    feed->end();
    if (startedSource)
        startedSource->stop();
    startedSource = nullptr;
}

void ToneOutput::startOutput()
{
    if (!deviceChosen) {
        // chooseDevice() starts it.
        return;
    }
    if (!currentOutput)
        makeOutput(realmDevice, negotiatedFormat(realmDevice));
    const QAudioFormat::Endian order = format().byteOrder();
    if (order != builtOrder) {
        builtOrder = order;
        emit byteOrderChanged(order);
        return;
    }
    looksTimer->start();
    notifyTimer->start();
    feed->begin(startedSource);
    currentOutput.load()->start(feed);
}

void ToneOutput::makeOutput(const QAudioDeviceInfo &device, const QAudioFormat &agreed)
{
    if (QAudioOutput *old = currentOutput) {
        // Deleting it here would run the event loop inside a start.
        old->disconnect(this);
        old->stop();
        old->deleteLater();
    }
    {
        std::lock_guard<std::mutex> lock(formatLock);
        streamFormat = agreed;
    }
    auto *output = new QAudioOutput(device, agreed, this);
    connect(output, &QAudioOutput::stateChanged, this, &ToneOutput::handleState);
    currentOutput = output;
}

void ToneOutput::handleState(QAudio::State state)
{
    QAudioOutput *output = currentOutput;
    if (state == QAudio::ActiveState) {
        policy.played();
    } else if (state == QAudio::StoppedState && output->error() != QAudio::NoError &&
               startedSource && !fadeTimer->isActive()) {
        looksTimer->stop();
        notifyTimer->stop();
        if (policy.lost(true))
            retryTimer->start();
    }
}

void ToneOutput::recover()
{
    retryTimer->stop();
    if (policy.tryNow())
        startOutput();
}
