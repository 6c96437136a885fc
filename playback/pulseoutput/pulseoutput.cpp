/*
 * Plays a QIODevice's PCM through a PulseAudio stream, between libpulse's main loop thread and the
 * thread the object lives on. Libpulse's callbacks post their work to the object's thread, where
 * handleContext, handleStream, fill and finishRewrite act, holding the loop's lock while they use
 * the connection or the stream. start() waits for a ready connection, makeStream then asks for a
 * stream, and fill supplies it once the server has it ready. When the source asks for a rewrite,
 * beginRewrite asks for the play position and finishRewrite writes over what has not been played
 * yet.
 */
#include "pulseoutput.h"

#include "rewindablesource.h"

#include <QCoreApplication>
#include <QIODevice>
#include <QTimer>

#include <pulse/pulseaudio.h>

#include <algorithm>

const char PulseOutput::streamName[] = "Veloria tone";
const char PulseOutput::streamRole[] = "music";
const char PulseOutput::soundProperty[] = "veloria.sound";
const char PulseOutput::toneSound[] = "tone";

namespace {

// Runs `what` on `self`'s thread, later.
template <typename F>
void post(PulseOutput *self, F what)
{
    // Queued even when called on the same thread, so the work never runs inside the caller; Qt
    // drops it if the output is deleted first.
    QMetaObject::invokeMethod(self, what, Qt::QueuedConnection);
}

// Holds the main loop's lock for a scope, which keeps libpulse's thread out of the connection and
// the stream meanwhile. Not for use in the callbacks: they run on the loop's own thread, where
// libpulse forbids taking it.
class Locked
{
public:
    explicit Locked(pa_threaded_mainloop *loop) : mainLoop(loop)
    {
        pa_threaded_mainloop_lock(mainLoop);
    }
    ~Locked() { pa_threaded_mainloop_unlock(mainLoop); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pa_threaded_mainloop *mainLoop;
};
} // namespace

// The timers are children of the output, so they move with it to another thread. The reconnect
// timer is single and started with a new delay each time, the rewrite timer bounds one wait for
// the server, and the refill timer repeats while a stream is up.
PulseOutput::PulseOutput()
    : reconnect(new QTimer(this)), rewriteEnd(new QTimer(this)), refill(new QTimer(this))
{
    reconnect->setSingleShot(true);
    connect(reconnect, &QTimer::timeout, this, &PulseOutput::connectContext);
    rewriteEnd->setSingleShot(true);
    rewriteEnd->setInterval(rewriteLimitMs);
    connect(rewriteEnd, &QTimer::timeout, this, [this] { finishRewrite(rewriteId, false); });
    refill->setInterval(StreamPlan::requestMs);
    connect(refill, &QTimer::timeout, this, &PulseOutput::fill);
    mainLoop = pa_threaded_mainloop_new();
    if (mainLoop) {
        pa_threaded_mainloop_set_name(mainLoop, threadName);
        // Without a running loop the output stays usable but silent: mainLoop is null,
        // connectContext() does nothing and start() returns before it looks for a connection.
        if (pa_threaded_mainloop_start(mainLoop) < 0) {
            pa_threaded_mainloop_free(mainLoop);
            mainLoop = nullptr;
        }
    }
    // Posted: the output is made on one thread and may be moved to another
    // before it plays; the connection's answers go to the thread it lives on.
    post(this, [this] { connectContext(); });
}

PulseOutput::~PulseOutput()
{
    reconnect->stop();
    rewriteEnd->stop();
    refill->stop();
    if (!mainLoop)
        return;
    // The stream goes before the connection it belongs to, and both before the loop. Each step
    // releases the lock again, which stopping needs: it waits for the loop's thread, and that
    // thread may want the lock.
    dropStream();
    dropContext();
    pa_threaded_mainloop_stop(mainLoop);
    pa_threaded_mainloop_free(mainLoop);
}

// Runs on the loop's thread, so it carries no state across: handleContext() reads the state afresh
// when its turn comes, and several changes in a row may be seen as the last one only.
void PulseOutput::contextChanged(pa_context *, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    post(output, [output] { output->handleContext(); });
}

void PulseOutput::streamChanged(pa_stream *, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    post(output, [output] { output->handleStream(); });
}

void PulseOutput::streamWants(pa_stream *, size_t, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    // Several requests before the next fill post a single event, since that fill reads the whole
    // writable size anyway.
    if (!output->fillPosted.exchange(true))
        post(output, [output] { output->fill(); });
}

void PulseOutput::serverCame(pa_context *, const pa_server_info *info, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    // Copied here because libpulse's info is valid only during the callback. A failed query gives
    // a null name, which leaves serverName null, so handleContext() asks again when it next finds
    // the connection ready.
    const QByteArray name =
        info && info->server_name ? QByteArray(info->server_name) : QByteArray();
    post(output, [output, name] { output->serverName = name; });
}

void PulseOutput::playPositionCame(pa_stream *, int success, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    // The id goes along with the answer so that finishRewrite() can drop one that belongs to no
    // rewrite under way.
    const int id = output->rewriteAsked.load();
    post(output, [output, id, success] { output->finishRewrite(id, success != 0); });
}

// Reached from the constructor's post, the reconnect timer and start(), in any order; the check
// for an existing connection makes the later ones harmless.
void PulseOutput::connectContext()
{
    if (!mainLoop || connection)
        return;
    Locked locked(mainLoop);
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    connection = pa_context_new(pa_threaded_mainloop_get_api(mainLoop),
                                name.isEmpty() ? nullptr : name.constData());
    if (!connection) {
        reconnect->start(backoff.next());
        return;
    }
    // Set before connecting, so that no change of state goes unseen.
    pa_context_set_state_callback(connection, &PulseOutput::contextChanged, this);
    // A server that is not there is not started for the tone.
    if (pa_context_connect(connection, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        post(this, [this] { handleContext(); });
}

void PulseOutput::dropContext()
{
    if (!connection)
        return;
    Locked locked(mainLoop);
    // Cleared first, because disconnecting changes the state and would post a handleContext() for
    // a connection already given up.
    pa_context_set_state_callback(connection, nullptr, nullptr);
    // A null name makes handleContext() ask again on the next connection, which may reach a
    // different server.
    serverName = QByteArray();
    pa_context_disconnect(connection);
    pa_context_unref(connection);
    connection = nullptr;
}

// Acts on a ready or a failed connection; in the states between it does nothing, as a further
// change will call it again. start() calls it as well, to make the stream at once on a connection
// that is already up.
void PulseOutput::handleContext()
{
    if (!connection)
        return;
    pa_context_state_t state;
    {
        Locked locked(mainLoop);
        state = pa_context_get_state(connection);
    }
    if (state == PA_CONTEXT_READY) {
        backoff.reset();
        if (serverName.isNull()) {
            Locked locked(mainLoop);
            if (pa_operation *asked =
                    pa_context_get_server_info(connection, &PulseOutput::serverCame, this))
                pa_operation_unref(asked);
        }
        if (started && !toneStream)
            makeStream();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        // Read before dropStream() clears it. Only an output that had a stream reports a loss; one
        // still waiting for the server keeps started set, and gets its stream when a later
        // connection is ready.
        const bool playing = toneStream != nullptr;
        dropStream();
        dropContext();
        if (playing)
            lose();
        reconnect->start(backoff.next());
    }
}

void PulseOutput::makeStream()
{
    pa_sample_spec sampleFormat{};
    sampleFormat.format =
        streamFormat.byteOrder() == QAudioFormat::BigEndian ? PA_SAMPLE_S16BE : PA_SAMPLE_S16LE;
    sampleFormat.rate = quint32(streamFormat.sampleRate());
    sampleFormat.channels = quint8(streamFormat.channelCount());
    const int bytesPerFrame = streamFormat.bytesPerFrame();
    // Checked before anything is asked of the server. A format that cannot be played ends the
    // start with OpenError, and clearing started keeps handleContext() from trying it again on
    // each ready connection.
    if (!pa_sample_spec_valid(&sampleFormat) || streamFormat.sampleSize() != 16 ||
        streamFormat.sampleType() != QAudioFormat::SignedInt || bytesPerFrame <= 0) {
        started = false;
        setState(QAudio::StoppedState, QAudio::OpenError);
        return;
    }
    queue = StreamPlan::queue(streamFormat.sampleRate(), bytesPerFrame);
    Locked locked(mainLoop);
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, streamName);
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, streamRole);
    pa_proplist_sets(properties, soundProperty, toneSound);
    toneStream =
        pa_stream_new_with_proplist(connection, streamName, &sampleFormat, nullptr, properties);
    pa_proplist_free(properties);
    if (!toneStream) {
        // Posted, so that the state signals go out after this lock is released and the caller has
        // returned.
        post(this, [this] { lose(); });
        return;
    }
    pa_stream_set_state_callback(toneStream, &PulseOutput::streamChanged, this);
    pa_stream_set_write_callback(toneStream, &PulseOutput::streamWants, this);
    // These are wishes: handleStream() replaces them in queue with what the server granted. The
    // fragment size matters to recording only and is left to the server.
    pa_buffer_attr attributes{};
    attributes.maxlength = queue.maxLength;
    attributes.tlength = queue.targetLength;
    attributes.prebuf = queue.prebuffer;
    attributes.minreq = queue.minimumRequest;
    attributes.fragsize = quint32(-1);
    // The timing flags keep libpulse's timing information updated and interpolated between
    // updates; the latency flag has the server fit the sink's latency to the target length asked
    // for.
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(toneStream, nullptr, &attributes, flags, nullptr, nullptr) < 0)
        post(this, [this] { handleStream(); });
}

// Also right when there is no stream, so stop(), lose() and the destructor call it without asking.
// The callbacks are cleared before the disconnect, which would otherwise report a state change of
// its own.
void PulseOutput::dropStream()
{
    refill->stop();
    if (!toneStream)
        return;
    Locked locked(mainLoop);
    pa_stream_set_state_callback(toneStream, nullptr, nullptr);
    pa_stream_set_write_callback(toneStream, nullptr, nullptr);
    if (pa_stream_get_state(toneStream) == PA_STREAM_READY ||
        pa_stream_get_state(toneStream) == PA_STREAM_CREATING)
        pa_stream_disconnect(toneStream);
    pa_stream_unref(toneStream);
    toneStream = nullptr;
}

void PulseOutput::handleStream()
{
    if (!toneStream)
        return;
    pa_stream_state_t state;
    {
        Locked locked(mainLoop);
        state = pa_stream_get_state(toneStream);
        if (state == PA_STREAM_READY) {
            // From here on periodSize() and bufferSize() give the granted figures.
            if (const pa_buffer_attr *granted = pa_stream_get_buffer_attr(toneStream)) {
                queue.targetLength = granted->tlength;
                queue.minimumRequest = granted->minreq;
                queue.prebuffer = granted->prebuf;
                queue.maxLength = granted->maxlength;
            }
        }
    }
    if (state == PA_STREAM_READY) {
        // The output counts as active only now, not at start(): until the server has the stream
        // ready, state() stays StoppedState.
        if (audioState == QAudio::StoppedState)
            setState(QAudio::ActiveState, QAudio::NoError);
        // Asks the source again at every interval, even when the server sends no new request, so a
        // source that had nothing for a while is picked up again.
        refill->start();
        fill();
    } else if (!PA_STREAM_IS_GOOD(state)) {
        lose();
    }
}

void PulseOutput::fill()
{
    // Cleared before the room is read: a request that comes during this fill then posts another
    // one. Cleared at the end, such a request would be lost.
    fillPosted = false;
    if (!started || !toneStream || rewriting || audioState != QAudio::ActiveState || !source)
        return;
    // Comes before the ordinary write, as new data should follow the rewritten part;
    // finishRewrite() fills the free room as well.
    if (rewindable && rewindable->takeRewrite()) {
        beginRewrite();
        return;
    }
    size_t writable;
    {
        Locked locked(mainLoop);
        if (pa_stream_get_state(toneStream) != PA_STREAM_READY)
            return;
        writable = pa_stream_writable_size(toneStream);
    }
    if (writable == size_t(-1) || writable == 0)
        return;
    const bool atPlayPosition = rewindable && rewindable->resumesAfterHold() &&
                                StreamPlan::resumesAtPlayPosition(serverName);
    if (atPlayPosition)
        rewindable->resumeFromSilence();
    // Relative to the write position, the data joins what is queued; relative to the read
    // position, it starts where the server plays now, leaving no gap to catch up after a hold.
    write(qint64(writable), 0, atPlayPosition ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE);
}

// While rewriting is set, fill() writes nothing, so the write position stays put until
// finishRewrite() steps back from it. The source must be a RewindableSource, which fill() has
// checked.
void PulseOutput::beginRewrite()
{
    rewriting = true;
    const int id = ++rewriteId;
    // Set before the question is asked, since the answer reads it on the loop's thread; it is
    // atomic for that reason, while rewriteId stays on this thread.
    rewriteAsked = id;
    pa_operation *asked;
    {
        Locked locked(mainLoop);
        asked = pa_stream_update_timing_info(toneStream, &PulseOutput::playPositionCame, this);
        if (asked)
            pa_operation_unref(asked);
    }
    if (!asked) {
        finishRewrite(id, false);
        return;
    }
    // If no answer comes within rewriteLimitMs, the timer ends the rewrite as unanswered, and
    // fills can go on.
    rewriteEnd->start();
}

// Ends a rewrite once, by the answer or by the timer, whichever is first; the other finds
// rewriting cleared or a newer id. Unanswered, or with indexes marked corrupt, nothing is written
// over and it works as a plain fill.
void PulseOutput::finishRewrite(int id, bool answered)
{
    if (!rewriting || id != rewriteId)
        return;
    rewriting = false;
    rewriteEnd->stop();
    if (!toneStream || !source)
        return;
    const int bytesPerFrame = streamFormat.bytesPerFrame();
    qint64 beyond = 0;
    size_t writable = 0;
    {
        Locked locked(mainLoop);
        if (pa_stream_get_state(toneStream) != PA_STREAM_READY)
            return;
        const pa_timing_info *timing = answered ? pa_stream_get_timing_info(toneStream) : nullptr;
        if (timing && !timing->read_index_corrupt && !timing->write_index_corrupt) {
            // The age of the timing, in microseconds, goes in because the server has played on
            // since it was taken.
            beyond = StreamPlan::rewriteBytes(timing->read_index, timing->write_index,
                                              qint64(pa_timeval_age(&timing->timestamp)),
                                              streamFormat.sampleRate(), bytesPerFrame);
        }
        // Read under the same lock as the timing, so both describe one moment.
        writable = pa_stream_writable_size(toneStream);
    }
    if (writable == size_t(-1))
        writable = 0;
    // The source may step back less than asked, so the seek uses what it returned. With 8000 bytes
    // stepped back and 2000 free, 10000 are written from 8000 before the write position; written
    // falls by 8000 and rises by up to 10000.
    const qint64 back = beyond > 0 ? rewindable->stepBack(beyond) : 0;
    // What is written over counts once.
    written -= back;
    if (back + qint64(writable) > 0)
        write(back + qint64(writable), -back, PA_SEEK_RELATIVE);
}

bool PulseOutput::write(qint64 bytes, qint64 seek, int mode)
{
    const int bytesPerFrame = streamFormat.bytesPerFrame();
    // Only whole frames are written, or the channels would shift: at 4 bytes a frame, 1003 bytes
    // become 1000.
    bytes -= bytes % bytesPerFrame;
    if (bytes <= 0)
        return true;
    if (chunk.size() < bytes)
        chunk.resize(int(bytes));
    qint64 done = 0;
    // A source may give less than asked in one read, so it is read until the room is filled or it
    // has no more. The lock is not held meanwhile, which keeps a slow source from stalling
    // libpulse.
    while (done < bytes) {
        const qint64 read = source->read(chunk.data() + done, bytes - done);
        if (read <= 0)
            break;
        done += read;
    }
    done -= done % bytesPerFrame;
    // A source with nothing more, for now or for good.
    if (done <= 0)
        return false;
    {
        Locked locked(mainLoop);
        // Checked again, as the stream can fail while the source is being read.
        if (pa_stream_get_state(toneStream) != PA_STREAM_READY)
            return false;
        // Held between the read and the write (the process stopped there):
        // what was read belongs before the hold. It is given back, and the
        // next fill places what follows a hold where the server plays.
        if (rewindable && rewindable->resumesAfterHold()) {
            rewindable->stepBack(done);
            return true;
        }
        pa_stream_write(toneStream, chunk.constData(), size_t(done), nullptr, seek,
                        pa_seek_mode_t(mode));
    }
    written += done;
    return done == bytes;
}

// Clearing started means the output does not resume by itself after a loss: its owner must call
// start() again, though the connection is retried all the same.
void PulseOutput::lose()
{
    started = false;
    rewriting = false;
    rewriteEnd->stop();
    dropStream();
    const bool wasStopped = audioState == QAudio::StoppedState;
    setState(QAudio::StoppedState, QAudio::FatalError);
    // A stream that failed before it played leaves the state as it was:
    // the failure is told all the same.
    if (wasStopped)
        emit stateChanged(QAudio::StoppedState);
}

void PulseOutput::setState(QAudio::State state, QAudio::Error error)
{
    const bool errorChanged = error != audioError;
    const bool stateChanged = state != audioState;
    // Both are stored before either signal goes out, so a receiver that asks error() or state()
    // gets the new pair. The error is told first, and neither signal is sent for an unchanged
    // value.
    audioError = error;
    audioState = state;
    if (errorChanged)
        emit this->errorChanged(error);
    if (stateChanged)
        emit this->stateChanged(state);
}

void PulseOutput::start(QIODevice *device)
{
    // Ends what was playing and clears the old source, so the new one must be set after it.
    stop();
    if (!device) {
        setState(QAudio::StoppedState, QAudio::OpenError);
        return;
    }
    source = device;
    // Null for an ordinary device, which then plays without rewrites or handling of holds.
    rewindable = qobject_cast<RewindableSource *>(device);
    if (rewindable)
        connect(device, &QIODevice::readyRead, this, &PulseOutput::fill);
    started = true;
    written = 0;
    sinceStart.start();
    setState(QAudio::StoppedState, QAudio::NoError);
    if (!mainLoop)
        return;
    if (!connection) {
        // With a retry already timed, its delay is kept; handleContext() makes the stream once the
        // connection is ready.
        if (!reconnect->isActive())
            connectContext();
        return;
    }
    handleContext();
}

// Only pulling from a device is offered: without one there is nothing to write into, hence the
// null and the OpenError.
QIODevice *PulseOutput::start()
{
    stop();
    setState(QAudio::StoppedState, QAudio::OpenError);
    return nullptr;
}

void PulseOutput::stop()
{
    started = false;
    rewriting = false;
    rewriteEnd->stop();
    dropStream();
    if (source)
        source->disconnect(this);
    source = nullptr;
    rewindable = nullptr;
    setState(QAudio::StoppedState, QAudio::NoError);
}

void PulseOutput::reset()
{
    stop();
}

// Corks the stream but keeps it and its queue, so resume() goes on from there. The state changes
// without waiting for the server's reply, which also stops fill() from writing. The error is
// passed on unchanged.
void PulseOutput::suspend()
{
    if (audioState != QAudio::ActiveState || !toneStream)
        return;
    {
        Locked locked(mainLoop);
        if (pa_operation *corked = pa_stream_cork(toneStream, 1, nullptr, nullptr))
            pa_operation_unref(corked);
    }
    setState(QAudio::SuspendedState, audioError);
}

void PulseOutput::resume()
{
    if (audioState != QAudio::SuspendedState || !toneStream)
        return;
    {
        Locked locked(mainLoop);
        if (pa_operation *uncorked = pa_stream_cork(toneStream, 0, nullptr, nullptr))
            pa_operation_unref(uncorked);
    }
    setState(QAudio::ActiveState, audioError);
    // Fills at once, as requests that came while suspended were turned away.
    fill();
}

int PulseOutput::bytesFree() const
{
    if (!toneStream)
        return 0;
    Locked locked(mainLoop);
    const size_t writable = pa_stream_writable_size(toneStream);
    // Libpulse returns the largest size_t for an error, such as a stream not ready yet; that
    // counts as no room.
    return writable == size_t(-1) ? 0 : int(writable);
}

int PulseOutput::periodSize() const
{
    return int(queue.minimumRequest);
}

// A size asked for has no effect, as StreamPlan and the server's grant decide the queue.
void PulseOutput::setBufferSize(int) {}

int PulseOutput::bufferSize() const
{
    return int(queue.targetLength);
}

void PulseOutput::setNotifyInterval(int milliSeconds)
{
    notifyMs = milliSeconds;
}

int PulseOutput::notifyInterval() const
{
    return notifyMs;
}

// Time handed to the stream, including what is still queued: at 44100 Hz, stereo and 16 bits,
// 88200 bytes of 176400 a second give 500000. Zero if the format has no byte rate.
qint64 PulseOutput::processedUSecs() const
{
    const int bytesPerSecond = streamFormat.bytesForDuration(1000000);
    return bytesPerSecond > 0 ? written * 1000000 / bytesPerSecond : 0;
}

qint64 PulseOutput::elapsedUSecs() const
{
    if (audioState == QAudio::StoppedState || !sinceStart.isValid())
        return 0;
    // Counted from start(), so the wait for the server and time spent suspended are included.
    return sinceStart.nsecsElapsed() / 1000;
}

QAudio::Error PulseOutput::error() const
{
    return audioError;
}

QAudio::State PulseOutput::state() const
{
    return audioState;
}

void PulseOutput::setFormat(const QAudioFormat &format)
{
    streamFormat = format;
    // Gives bufferSize() and periodSize() a planned value before a stream exists. An incomplete
    // format has 0 bytes a frame, which is raised to 1 for the plan; makeStream() still refuses
    // it.
    queue = StreamPlan::queue(format.sampleRate(), std::max(1, format.bytesPerFrame()));
}

QAudioFormat PulseOutput::format() const
{
    return streamFormat;
}
