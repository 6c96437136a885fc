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
    : QObject(parent), ownPid(QByteArray::number(qint64(::getpid())))
{
    qRegisterMetaType<ServerStreams::Answer>();
}

ServerStreams::~ServerStreams()
{
    if (!mainLoop)
        return;
    // The loop's thread never waits, so this returns at once.
    pa_threaded_mainloop_stop(mainLoop);
    pa_mainloop_api *const api = pa_threaded_mainloop_get_api(mainLoop);
    if (tickTimer)
        api->time_free(tickTimer);
    dropContext();
    pa_threaded_mainloop_free(mainLoop);
}

qint64 ServerStreams::clockMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void ServerStreams::setWatched(bool watched)
{
    watchedStreams = watched;
    if (!watched || mainLoop)
        return;
    mainLoop = pa_threaded_mainloop_new();
    if (!mainLoop)
        return;
    pa_threaded_mainloop_set_name(mainLoop, threadName);
    // Before the loop runs, so without its lock.
    timeval now;
    pa_mainloop_api *const api = pa_threaded_mainloop_get_api(mainLoop);
    tickTimer = api->time_new(api, pa_gettimeofday(&now), &ServerStreams::tick, this);
    if (pa_threaded_mainloop_start(mainLoop) < 0) {
        api->time_free(tickTimer);
        tickTimer = nullptr;
        pa_threaded_mainloop_free(mainLoop);
        mainLoop = nullptr;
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
    pa_threaded_mainloop_get_api(mainLoop)->time_restart(tickTimer, &at);
}

void ServerStreams::step()
{
    armTick();
    if (!watchedStreams)
        return;
    const qint64 now = clockMs();
    if (!connection) {
        if (now >= nextConnectMs)
            connectAnew(now);
        return;
    }
    const pa_context_state_t state = pa_context_get_state(connection);
    if (state == PA_CONTEXT_READY) {
        reconnectMs = reconnectFirstMs;
        if (asking)
            return; // answered, or failed by libpulse, in its time
        pa_operation *const asked =
            pa_context_get_sink_input_info_list(connection, &ServerStreams::listed, this);
        if (!asked)
            return;
        pa_operation_unref(asked);
        asking = true;
        lastAnswer = Answer();
        lastAnswer.askedMs = now;
        return;
    }
    const bool connecting = PA_CONTEXT_IS_GOOD(state);
    if (connecting && now - connectingSinceMs < connectLimitMs)
        return;
    // Failed, ended, or still not made: made anew, later each time.
    dropContext();
    nextConnectMs = now + reconnectMs;
    reconnectMs = std::min(2 * reconnectMs, int(reconnectMostMs));
}

void ServerStreams::connectAnew(qint64 nowMs)
{
    connection = pa_context_new(pa_threaded_mainloop_get_api(mainLoop), "server streams");
    connectingSinceMs = nowMs;
    if (connection && pa_context_connect(connection, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0)
        return;
    dropContext();
    nextConnectMs = nowMs + reconnectMs;
    reconnectMs = std::min(2 * reconnectMs, int(reconnectMostMs));
}

void ServerStreams::dropContext()
{
    // Its operations go with it, their callbacks uncalled.
    asking = false;
    if (!connection)
        return;
    pa_context_disconnect(connection);
    pa_context_unref(connection);
    connection = nullptr;
}

void ServerStreams::listed(pa_context *, const pa_sink_input_info *info, int eol, void *self)
{
    auto *const streams = static_cast<ServerStreams *>(self);
    if (eol < 0) {
        // Failed, or no answer within libpulse's time: asked anew.
        streams->asking = false;
        return;
    }
    if (eol == 0) {
        const char *const pid = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID);
        if (!pid || streams->ownPid != pid)
            return;
        Stream stream;
        stream.index = info->index;
        stream.corked = info->corked != 0;
        void *at = nullptr;
        while (const char *key = pa_proplist_iterate(info->proplist, &at)) {
            if (const char *value = pa_proplist_gets(info->proplist, key))
                stream.properties.insert(key, value);
        }
        streams->lastAnswer.streams.push_back(stream);
        return;
    }
    streams->asking = false;
    Answer answer = streams->lastAnswer;
    answer.answeredMs = clockMs();
    // Posted to the owner's thread; dropped if this object has gone by then.
    QMetaObject::invokeMethod(
        streams,
        [streams, answer] {
            if (streams->watchedStreams)
                emit streams->answered(answer);
        },
        Qt::QueuedConnection);
}
