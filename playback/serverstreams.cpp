#include "serverstreams.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/mainloop-api.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>

// The main loop made here is made through the program's own
// pa_threaded_mainloop_new (pulsewake.cpp), like every other in the process,
// so PulseWake signals it too while a call into the media back end overstays.
// That is harmless: nothing ever waits on this loop (no
// pa_threaded_mainloop_wait), so a signal finds no waiter, and the loop's
// thread never holds up the signalling thread.

ServerStreams::ServerStreams(QObject *parent)
    : QObject(parent), m_pid(QByteArray::number(qint64(::getpid())))
{
    qRegisterMetaType<ServerStreams::Answer>();
}

ServerStreams::~ServerStreams()
{
    if (!m_loop)
        return;
    // The loop's thread never waits, so this returns at once.
    pa_threaded_mainloop_stop(m_loop);
    pa_mainloop_api *const api = pa_threaded_mainloop_get_api(m_loop);
    if (m_tick)
        api->time_free(m_tick);
    dropContext();
    pa_threaded_mainloop_free(m_loop);
}

qint64 ServerStreams::clockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ServerStreams::setWatched(bool watched)
{
    m_watched = watched;
    if (!watched || m_loop)
        return;
    m_loop = pa_threaded_mainloop_new();
    if (!m_loop)
        return;
    pa_threaded_mainloop_set_name(m_loop, threadName);
    // Before the loop runs, so without its lock.
    timeval now;
    pa_mainloop_api *const api = pa_threaded_mainloop_get_api(m_loop);
    m_tick = api->time_new(api, pa_gettimeofday(&now), &ServerStreams::tick, this);
    if (pa_threaded_mainloop_start(m_loop) < 0) {
        api->time_free(m_tick);
        m_tick = nullptr;
        pa_threaded_mainloop_free(m_loop);
        m_loop = nullptr;
    }
}

void ServerStreams::tick(pa_mainloop_api *, pa_time_event *, const timeval *, void *self)
{
    static_cast<ServerStreams *>(self)->step();
}

void ServerStreams::armTick()
{
    timeval at;
    pa_timeval_add(pa_gettimeofday(&at), pa_usec_t(askEveryMs) * PA_USEC_PER_MSEC);
    pa_threaded_mainloop_get_api(m_loop)->time_restart(m_tick, &at);
}

void ServerStreams::step()
{
    armTick();
    if (!m_watched)
        return;
    const qint64 now = clockMs();
    if (!m_context) {
        if (now >= m_nextConnectMs)
            connectAnew(now);
        return;
    }
    const pa_context_state_t state = pa_context_get_state(m_context);
    if (state == PA_CONTEXT_READY) {
        m_reconnectMs = reconnectFirstMs;
        if (m_asking)
            return; // answered, or failed by libpulse, in its time
        pa_operation *const asked =
            pa_context_get_sink_input_info_list(m_context, &ServerStreams::listed, this);
        if (!asked)
            return;
        pa_operation_unref(asked);
        m_asking = true;
        m_answer = Answer();
        m_answer.askedMs = now;
        return;
    }
    const bool connecting = PA_CONTEXT_IS_GOOD(state);
    if (connecting && now - m_connectingSinceMs < connectLimitMs)
        return;
    // Failed, ended, or still not made: made anew, later each time.
    dropContext();
    m_nextConnectMs = now + m_reconnectMs;
    m_reconnectMs = std::min(2 * m_reconnectMs, int(reconnectMostMs));
}

void ServerStreams::connectAnew(qint64 nowMs)
{
    m_context = pa_context_new(pa_threaded_mainloop_get_api(m_loop), "server streams");
    m_connectingSinceMs = nowMs;
    if (m_context && pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0)
        return;
    dropContext();
    m_nextConnectMs = nowMs + m_reconnectMs;
    m_reconnectMs = std::min(2 * m_reconnectMs, int(reconnectMostMs));
}

void ServerStreams::dropContext()
{
    // Its operations go with it, their callbacks uncalled.
    m_asking = false;
    if (!m_context)
        return;
    pa_context_disconnect(m_context);
    pa_context_unref(m_context);
    m_context = nullptr;
}

void ServerStreams::listed(pa_context *, const pa_sink_input_info *info, int eol, void *self)
{
    auto *const streams = static_cast<ServerStreams *>(self);
    if (eol < 0) {
        // Failed, or no answer within libpulse's time: asked anew.
        streams->m_asking = false;
        return;
    }
    if (eol == 0) {
        const char *const pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if (!pid || streams->m_pid != pid)
            return;
        Stream stream;
        stream.index = info->index;
        stream.corked = info->corked != 0;
        void *at = nullptr;
        while (const char *key = pa_proplist_iterate(info->proplist, &at)) {
            if (const char *value = pa_proplist_gets(info->proplist, key))
                stream.properties.insert(key, value);
        }
        streams->m_answer.streams.push_back(stream);
        return;
    }
    streams->m_asking = false;
    Answer answer = streams->m_answer;
    answer.answeredMs = clockMs();
    // Posted to the owner's thread; dropped if this object has gone by then.
    QMetaObject::invokeMethod(
        streams,
        [streams, answer] {
            if (streams->m_watched)
                emit streams->answered(answer);
        },
        Qt::QueuedConnection);
}
