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
    QMetaObject::invokeMethod(self, what, Qt::QueuedConnection);
}

class Locked
{
public:
    explicit Locked(pa_threaded_mainloop *loop) : m_loop(loop)
    {
        pa_threaded_mainloop_lock(m_loop);
    }
    ~Locked() { pa_threaded_mainloop_unlock(m_loop); }
    Locked(const Locked &) = delete;
    Locked &operator=(const Locked &) = delete;

private:
    pa_threaded_mainloop *m_loop;
};
} // namespace

PulseOutput::PulseOutput()
    : m_reconnect(new QTimer(this)), m_rewriteEnd(new QTimer(this)), m_refill(new QTimer(this))
{
    m_reconnect->setSingleShot(true);
    connect(m_reconnect, &QTimer::timeout, this, &PulseOutput::connectContext);
    m_rewriteEnd->setSingleShot(true);
    m_rewriteEnd->setInterval(rewriteLimitMs);
    connect(m_rewriteEnd, &QTimer::timeout, this, [this] { finishRewrite(m_rewriteId, false); });
    m_refill->setInterval(StreamPlan::requestMs);
    connect(m_refill, &QTimer::timeout, this, &PulseOutput::fill);
    m_loop = pa_threaded_mainloop_new();
    if (m_loop) {
        pa_threaded_mainloop_set_name(m_loop, threadName);
        if (pa_threaded_mainloop_start(m_loop) < 0) {
            pa_threaded_mainloop_free(m_loop);
            m_loop = nullptr;
        }
    }
    // Posted: the output is made on one thread and may be moved to another
    // before it plays; the connection's answers go to the thread it lives on.
    post(this, [this] { connectContext(); });
}

PulseOutput::~PulseOutput()
{
    m_reconnect->stop();
    m_rewriteEnd->stop();
    m_refill->stop();
    if (!m_loop)
        return;
    dropStream();
    dropContext();
    pa_threaded_mainloop_stop(m_loop);
    pa_threaded_mainloop_free(m_loop);
}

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
    if (!output->m_fillPosted.exchange(true))
        post(output, [output] { output->fill(); });
}

void PulseOutput::serverCame(pa_context *, const pa_server_info *info, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    const QByteArray name =
        info && info->server_name ? QByteArray(info->server_name) : QByteArray();
    post(output, [output, name] { output->m_serverName = name; });
}

void PulseOutput::playPositionCame(pa_stream *, int success, void *self)
{
    auto *output = static_cast<PulseOutput *>(self);
    const int id = output->m_rewriteAsked.load();
    post(output, [output, id, success] { output->finishRewrite(id, success != 0); });
}

void PulseOutput::connectContext()
{
    if (!m_loop || m_context)
        return;
    Locked locked(m_loop);
    const QByteArray name = QCoreApplication::applicationName().toUtf8();
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop),
                               name.isEmpty() ? nullptr : name.constData());
    if (!m_context) {
        m_reconnect->start(m_backoff.next());
        return;
    }
    pa_context_set_state_callback(m_context, &PulseOutput::contextChanged, this);
    // A server that is not there is not started for the tone.
    if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        post(this, [this] { handleContext(); });
}

void PulseOutput::dropContext()
{
    if (!m_context)
        return;
    Locked locked(m_loop);
    pa_context_set_state_callback(m_context, nullptr, nullptr);
    m_serverName = QByteArray();
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

void PulseOutput::handleContext()
{
    if (!m_context)
        return;
    pa_context_state_t state;
    {
        Locked locked(m_loop);
        state = pa_context_get_state(m_context);
    }
    if (state == PA_CONTEXT_READY) {
        m_backoff.reset();
        if (m_serverName.isNull()) {
            Locked locked(m_loop);
            if (pa_operation *asked =
                    pa_context_get_server_info(m_context, &PulseOutput::serverCame, this))
                pa_operation_unref(asked);
        }
        if (m_started && !m_stream)
            makeStream();
    } else if (!PA_CONTEXT_IS_GOOD(state)) {
        const bool playing = m_stream != nullptr;
        dropStream();
        dropContext();
        if (playing)
            lose();
        m_reconnect->start(m_backoff.next());
    }
}

void PulseOutput::makeStream()
{
    pa_sample_spec sampleFormat{};
    sampleFormat.format =
        m_format.byteOrder() == QAudioFormat::BigEndian ? PA_SAMPLE_S16BE : PA_SAMPLE_S16LE;
    sampleFormat.rate = quint32(m_format.sampleRate());
    sampleFormat.channels = quint8(m_format.channelCount());
    const int bytesPerFrame = m_format.bytesPerFrame();
    if (!pa_sample_spec_valid(&sampleFormat) || m_format.sampleSize() != 16 ||
        m_format.sampleType() != QAudioFormat::SignedInt || bytesPerFrame <= 0) {
        m_started = false;
        setState(QAudio::StoppedState, QAudio::OpenError);
        return;
    }
    m_queue = StreamPlan::queue(m_format.sampleRate(), bytesPerFrame);
    Locked locked(m_loop);
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_MEDIA_NAME, streamName);
    pa_proplist_sets(properties, PA_PROP_MEDIA_ROLE, streamRole);
    pa_proplist_sets(properties, soundProperty, toneSound);
    m_stream =
        pa_stream_new_with_proplist(m_context, streamName, &sampleFormat, nullptr, properties);
    pa_proplist_free(properties);
    if (!m_stream) {
        post(this, [this] { lose(); });
        return;
    }
    pa_stream_set_state_callback(m_stream, &PulseOutput::streamChanged, this);
    pa_stream_set_write_callback(m_stream, &PulseOutput::streamWants, this);
    pa_buffer_attr attributes{};
    attributes.maxlength = m_queue.maxLength;
    attributes.tlength = m_queue.targetLength;
    attributes.prebuf = m_queue.prebuffer;
    attributes.minreq = m_queue.minimumRequest;
    attributes.fragsize = quint32(-1);
    const auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING |
                                         PA_STREAM_AUTO_TIMING_UPDATE | PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(m_stream, nullptr, &attributes, flags, nullptr, nullptr) < 0)
        post(this, [this] { handleStream(); });
}

void PulseOutput::dropStream()
{
    m_refill->stop();
    if (!m_stream)
        return;
    Locked locked(m_loop);
    pa_stream_set_state_callback(m_stream, nullptr, nullptr);
    pa_stream_set_write_callback(m_stream, nullptr, nullptr);
    if (pa_stream_get_state(m_stream) == PA_STREAM_READY ||
        pa_stream_get_state(m_stream) == PA_STREAM_CREATING)
        pa_stream_disconnect(m_stream);
    pa_stream_unref(m_stream);
    m_stream = nullptr;
}

void PulseOutput::handleStream()
{
    if (!m_stream)
        return;
    pa_stream_state_t state;
    {
        Locked locked(m_loop);
        state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY) {
            if (const pa_buffer_attr *granted = pa_stream_get_buffer_attr(m_stream)) {
                m_queue.targetLength = granted->tlength;
                m_queue.minimumRequest = granted->minreq;
                m_queue.prebuffer = granted->prebuf;
                m_queue.maxLength = granted->maxlength;
            }
        }
    }
    if (state == PA_STREAM_READY) {
        if (m_state == QAudio::StoppedState)
            setState(QAudio::ActiveState, QAudio::NoError);
        m_refill->start();
        fill();
    } else if (!PA_STREAM_IS_GOOD(state)) {
        lose();
    }
}

void PulseOutput::fill()
{
    m_fillPosted = false;
    if (!m_started || !m_stream || m_rewriting || m_state != QAudio::ActiveState || !m_source)
        return;
    if (m_rewindable && m_rewindable->takeRewrite()) {
        beginRewrite();
        return;
    }
    size_t writable;
    {
        Locked locked(m_loop);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        writable = pa_stream_writable_size(m_stream);
    }
    if (writable == size_t(-1) || writable == 0)
        return;
    const bool atPlayPosition = m_rewindable && m_rewindable->resumesAfterHold() &&
                                StreamPlan::resumesAtPlayPosition(m_serverName);
    if (atPlayPosition)
        m_rewindable->resumeFromSilence();
    write(qint64(writable), 0, atPlayPosition ? PA_SEEK_RELATIVE_ON_READ : PA_SEEK_RELATIVE);
}

void PulseOutput::beginRewrite()
{
    m_rewriting = true;
    const int id = ++m_rewriteId;
    m_rewriteAsked = id;
    pa_operation *asked;
    {
        Locked locked(m_loop);
        asked = pa_stream_update_timing_info(m_stream, &PulseOutput::playPositionCame, this);
        if (asked)
            pa_operation_unref(asked);
    }
    if (!asked) {
        finishRewrite(id, false);
        return;
    }
    m_rewriteEnd->start();
}

void PulseOutput::finishRewrite(int id, bool answered)
{
    if (!m_rewriting || id != m_rewriteId)
        return;
    m_rewriting = false;
    m_rewriteEnd->stop();
    if (!m_stream || !m_source)
        return;
    const int bytesPerFrame = m_format.bytesPerFrame();
    qint64 beyond = 0;
    size_t writable = 0;
    {
        Locked locked(m_loop);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return;
        const pa_timing_info *timing = answered ? pa_stream_get_timing_info(m_stream) : nullptr;
        if (timing && !timing->read_index_corrupt && !timing->write_index_corrupt) {
            beyond = StreamPlan::rewriteBytes(timing->read_index, timing->write_index,
                                              qint64(pa_timeval_age(&timing->timestamp)),
                                              m_format.sampleRate(), bytesPerFrame);
        }
        writable = pa_stream_writable_size(m_stream);
    }
    if (writable == size_t(-1))
        writable = 0;
    const qint64 back = beyond > 0 ? m_rewindable->stepBack(beyond) : 0;
    // What is written over counts once.
    m_written -= back;
    if (back + qint64(writable) > 0)
        write(back + qint64(writable), -back, PA_SEEK_RELATIVE);
}

bool PulseOutput::write(qint64 bytes, qint64 seek, int mode)
{
    const int bytesPerFrame = m_format.bytesPerFrame();
    bytes -= bytes % bytesPerFrame;
    if (bytes <= 0)
        return true;
    if (m_chunk.size() < bytes)
        m_chunk.resize(int(bytes));
    qint64 done = 0;
    while (done < bytes) {
        const qint64 read = m_source->read(m_chunk.data() + done, bytes - done);
        if (read <= 0)
            break;
        done += read;
    }
    done -= done % bytesPerFrame;
    // A source with nothing more, for now or for good.
    if (done <= 0)
        return false;
    {
        Locked locked(m_loop);
        if (pa_stream_get_state(m_stream) != PA_STREAM_READY)
            return false;
        pa_stream_write(m_stream, m_chunk.constData(), size_t(done), nullptr, seek,
                        pa_seek_mode_t(mode));
    }
    m_written += done;
    return done == bytes;
}

void PulseOutput::lose()
{
    m_started = false;
    m_rewriting = false;
    m_rewriteEnd->stop();
    dropStream();
    const bool wasStopped = m_state == QAudio::StoppedState;
    setState(QAudio::StoppedState, QAudio::FatalError);
    // A stream that failed before it played leaves the state as it was:
    // the failure is told all the same.
    if (wasStopped)
        emit stateChanged(QAudio::StoppedState);
}

void PulseOutput::setState(QAudio::State state, QAudio::Error error)
{
    const bool errorChanged = error != m_error;
    const bool stateChanged = state != m_state;
    m_error = error;
    m_state = state;
    if (errorChanged)
        emit this->errorChanged(error);
    if (stateChanged)
        emit this->stateChanged(state);
}

void PulseOutput::start(QIODevice *device)
{
    stop();
    if (!device) {
        setState(QAudio::StoppedState, QAudio::OpenError);
        return;
    }
    m_source = device;
    m_rewindable = qobject_cast<RewindableSource *>(device);
    if (m_rewindable)
        connect(device, &QIODevice::readyRead, this, &PulseOutput::fill);
    m_started = true;
    m_written = 0;
    m_sinceStart.start();
    setState(QAudio::StoppedState, QAudio::NoError);
    if (!m_loop)
        return;
    if (!m_context) {
        if (!m_reconnect->isActive())
            connectContext();
        return;
    }
    handleContext();
}

QIODevice *PulseOutput::start()
{
    stop();
    setState(QAudio::StoppedState, QAudio::OpenError);
    return nullptr;
}

void PulseOutput::stop()
{
    m_started = false;
    m_rewriting = false;
    m_rewriteEnd->stop();
    dropStream();
    if (m_source)
        m_source->disconnect(this);
    m_source = nullptr;
    m_rewindable = nullptr;
    setState(QAudio::StoppedState, QAudio::NoError);
}

void PulseOutput::reset()
{
    stop();
}

void PulseOutput::suspend()
{
    if (m_state != QAudio::ActiveState || !m_stream)
        return;
    {
        Locked locked(m_loop);
        if (pa_operation *corked = pa_stream_cork(m_stream, 1, nullptr, nullptr))
            pa_operation_unref(corked);
    }
    setState(QAudio::SuspendedState, m_error);
}

void PulseOutput::resume()
{
    if (m_state != QAudio::SuspendedState || !m_stream)
        return;
    {
        Locked locked(m_loop);
        if (pa_operation *uncorked = pa_stream_cork(m_stream, 0, nullptr, nullptr))
            pa_operation_unref(uncorked);
    }
    setState(QAudio::ActiveState, m_error);
    fill();
}

int PulseOutput::bytesFree() const
{
    if (!m_stream)
        return 0;
    Locked locked(m_loop);
    const size_t writable = pa_stream_writable_size(m_stream);
    return writable == size_t(-1) ? 0 : int(writable);
}

int PulseOutput::periodSize() const
{
    return int(m_queue.minimumRequest);
}

void PulseOutput::setBufferSize(int) {}

int PulseOutput::bufferSize() const
{
    return int(m_queue.targetLength);
}

void PulseOutput::setNotifyInterval(int milliSeconds)
{
    m_notifyMs = milliSeconds;
}

int PulseOutput::notifyInterval() const
{
    return m_notifyMs;
}

qint64 PulseOutput::processedUSecs() const
{
    const int bytesPerSecond = m_format.bytesForDuration(1000000);
    return bytesPerSecond > 0 ? m_written * 1000000 / bytesPerSecond : 0;
}

qint64 PulseOutput::elapsedUSecs() const
{
    if (m_state == QAudio::StoppedState || !m_sinceStart.isValid())
        return 0;
    return m_sinceStart.nsecsElapsed() / 1000;
}

QAudio::Error PulseOutput::error() const
{
    return m_error;
}

QAudio::State PulseOutput::state() const
{
    return m_state;
}

void PulseOutput::setFormat(const QAudioFormat &format)
{
    m_format = format;
    m_queue = StreamPlan::queue(format.sampleRate(), std::max(1, format.bytesPerFrame()));
}

QAudioFormat PulseOutput::format() const
{
    return m_format;
}
