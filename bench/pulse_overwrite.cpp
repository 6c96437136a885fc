// Measures how quickly a tone played through libpulse's asynchronous API falls
// silent at Stop, by three ways of writing its 25 ms fade:
//   overwrite  the fade written over the data already queued at the server, a
//              few ms ahead of the frame it is reading (PA_SEEK_RELATIVE with a
//              negative offset);
//   append     the fade written after everything queued (what a plain queue does);
//   flush      the queue dropped (pa_stream_flush), the fade written at once.
// The null sink's monitor is recorded on a record stream of its own, every chunk
// stamped on arrival, and each Stop reported as: Stop -> the last sample above
// -60 dBFS, the largest sample-to-sample step after the sine's first frame, and
// the stream frame where the recording first leaves the pure sine (against the
// frame the fade was meant to start at), which says whether the server played
// the fade where it was written.
//
//   pulse_overwrite [RUNS] [MARGIN_MS]
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr int kRate = 44100;
constexpr int kFrameBytes = 4;
constexpr double kFrequency = 396.0;
constexpr double kAmplitude = 0.7 * 32767.0;
constexpr int kFadeFrames = kRate * 25 / 1000;
constexpr int kSilenceLevel = 33; // -60 dBFS
constexpr int kDeviation = 300;   // a frame this far from the pure sine left it

double monotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

int16_t sineAt(int64_t frame, double gain)
{
    double phase = 2.0 * M_PI * kFrequency * double(frame % (kRate * 25)) / kRate;
    return int16_t(std::lround(gain * kAmplitude * std::sin(phase)));
}

// The fade's gain at frame i of it: a raised cosine from 1 to 0.
double fadeGain(int i)
{
    return 0.5 * (1.0 + std::cos(M_PI * double(i) / kFadeFrames));
}

std::vector<int16_t> fadeFrom(int64_t frame)
{
    std::vector<int16_t> out;
    for (int i = 0; i < kFadeFrames; ++i) {
        int16_t v = sineAt(frame + i, fadeGain(i));
        out.push_back(v);
        out.push_back(v);
    }
    return out;
}

enum class Mode
{
    Overwrite,
    Append,
    Flush
};

const char *modeName(Mode m)
{
    switch (m) {
    case Mode::Overwrite:
        return "overwrite";
    case Mode::Append:
        return "append";
    case Mode::Flush:
        return "flush";
    }
    return "?";
}

struct Recorder
{
    std::mutex lock;
    std::vector<int16_t> left; // the left channel
    std::vector<size_t> starts;
    std::vector<double> times;

    size_t frames()
    {
        std::lock_guard<std::mutex> g(lock);
        return left.size();
    }
    // When frame `f` was heard: its chunk's arrival, less the frames after it.
    double heardAt(size_t f)
    {
        std::lock_guard<std::mutex> g(lock);
        auto it = std::upper_bound(starts.begin(), starts.end(), f);
        size_t k = it == starts.begin() ? 0 : size_t(it - starts.begin()) - 1;
        size_t end = k + 1 < starts.size() ? starts[k + 1] : left.size();
        return times[k] - double(end - 1 - f) / kRate;
    }
};

struct Bench
{
    pa_threaded_mainloop *loop = nullptr;
    pa_context *context = nullptr;
    Recorder recorder;
    // The playing stream's state, under the mainloop's lock.
    pa_stream *play = nullptr;
    int64_t next = 0; // the next sine frame the write callback writes
    bool stopped = false;
    bool opDone = false;
};

void contextState(pa_context *, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<Bench *>(userdata)->loop, 0);
}

void streamState(pa_stream *, void *userdata)
{
    pa_threaded_mainloop_signal(static_cast<Bench *>(userdata)->loop, 0);
}

void opSuccess(pa_stream *, int, void *userdata)
{
    auto *b = static_cast<Bench *>(userdata);
    b->opDone = true;
    pa_threaded_mainloop_signal(b->loop, 0);
}

// Sine until Stop, silence after it.
void playWrite(pa_stream *s, size_t nbytes, void *userdata)
{
    auto *b = static_cast<Bench *>(userdata);
    size_t frames = nbytes / kFrameBytes;
    std::vector<int16_t> out(frames * 2, 0);
    if (!b->stopped) {
        for (size_t i = 0; i < frames; ++i)
            out[2 * i] = out[2 * i + 1] = sineAt(b->next + int64_t(i), 1.0);
        b->next += int64_t(frames);
    }
    pa_stream_write(s, out.data(), frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE);
}

void recordRead(pa_stream *s, size_t, void *userdata)
{
    auto *b = static_cast<Bench *>(userdata);
    const void *data = nullptr;
    size_t nbytes = 0;
    while (pa_stream_readable_size(s) > 0) {
        if (pa_stream_peek(s, &data, &nbytes) < 0 || nbytes == 0)
            return;
        double now = monotonicNow();
        size_t frames = nbytes / kFrameBytes;
        {
            std::lock_guard<std::mutex> g(b->recorder.lock);
            b->recorder.starts.push_back(b->recorder.left.size());
            b->recorder.times.push_back(now);
            const auto *p = static_cast<const int16_t *>(data);
            for (size_t i = 0; i < frames; ++i)
                b->recorder.left.push_back(p ? p[2 * i] : 0);
        }
        pa_stream_drop(s);
    }
}

bool waitOp(Bench &b, pa_operation *op)
{
    if (!op)
        return false;
    while (pa_operation_get_state(op) == PA_OPERATION_RUNNING)
        pa_threaded_mainloop_wait(b.loop);
    pa_operation_unref(op);
    return true;
}

bool waitStreamReady(Bench &b, pa_stream *s)
{
    for (;;) {
        pa_stream_state_t st = pa_stream_get_state(s);
        if (st == PA_STREAM_READY)
            return true;
        if (!PA_STREAM_IS_GOOD(st))
            return false;
        pa_threaded_mainloop_wait(b.loop);
    }
}

void sleepMs(int ms)
{
    timespec ts{ms / 1000, long(ms % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

pa_sample_spec streamFormat()
{
    return pa_sample_spec{PA_SAMPLE_S16LE, kRate, 2};
}

struct Result
{
    double stopMs = -1;      // Stop -> the last sample above -60 dBFS
    int maxStep = 0;         // largest step from the sine's first frame on
    double leftSineMs = 0;   // where the recording left the sine, after the fade's frame
    double queuedMs = 0;     // what was queued after the fade's frame at Stop
    double sinkMs = 0;       // the sink's latency the server reported
    int writeResult = 0;     // pa_stream_write's return for the fade
    double writeIndexMs = 0; // the server's write index after the fade, from the fade's frame
    int alignError = 0;      // the sine's best match to the first frames heard
    bool ok = false;
};

Result runOnce(Bench &b, Mode mode, int tlengthMs, int marginMs)
{
    Result r;
    size_t recordFrom = b.recorder.frames();

    pa_threaded_mainloop_lock(b.loop);
    pa_sample_spec format = streamFormat();
    b.play = pa_stream_new(b.context, "tone", &format, nullptr);
    b.next = 0;
    b.stopped = false;
    pa_stream_set_state_callback(b.play, streamState, &b);
    pa_stream_set_write_callback(b.play, playWrite, &b);
    pa_buffer_attr attr{};
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(pa_usec_to_bytes(pa_usec_t(tlengthMs) * 1000, &format));
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                   PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(b.play, nullptr, &attr, flags, nullptr, nullptr) < 0 ||
        !waitStreamReady(b, b.play)) {
        std::fprintf(stderr, "playback: %s\n", pa_strerror(pa_context_errno(b.context)));
        pa_threaded_mainloop_unlock(b.loop);
        return r;
    }
    pa_threaded_mainloop_unlock(b.loop);

    sleepMs(2000);

    pa_threaded_mainloop_lock(b.loop);
    double stopAt = monotonicNow();
    waitOp(b, pa_stream_update_timing_info(b.play, opSuccess, &b));
    const pa_timing_info *ti = pa_stream_get_timing_info(b.play);
    int64_t readFrame = ti->read_index / kFrameBytes;
    int64_t writeFrame = ti->write_index / kFrameBytes;
    r.sinkMs = double(ti->sink_usec) / 1000.0;
    // What has passed since the server's answer was stamped.
    timeval now{};
    pa_gettimeofday(&now);
    double sinceMs = double(pa_timeval_diff(&now, &ti->timestamp)) / 1000.0;
    int64_t elapsed = int64_t(sinceMs * kRate / 1000.0);
    b.stopped = true;
    int64_t fadeFrame = 0;
    int64_t seek = 0;
    std::vector<int16_t> fade;
    switch (mode) {
    case Mode::Overwrite:
        fadeFrame = std::min(writeFrame, readFrame + elapsed + int64_t(marginMs) * kRate / 1000);
        seek = (fadeFrame - writeFrame) * kFrameBytes;
        break;
    case Mode::Append:
        fadeFrame = writeFrame;
        break;
    case Mode::Flush:
        fadeFrame = std::min(writeFrame, readFrame + elapsed);
        pa_operation *op = pa_stream_flush(b.play, nullptr, nullptr);
        if (op)
            pa_operation_unref(op);
        break;
    }
    fade = fadeFrom(fadeFrame);
    std::vector<int16_t> silence(size_t(kRate / 10) * 2, 0);
    r.writeResult =
        pa_stream_write(b.play, fade.data(), fade.size() * 2, nullptr, seek, PA_SEEK_RELATIVE);
    pa_stream_write(b.play, silence.data(), silence.size() * 2, nullptr, 0, PA_SEEK_RELATIVE);
    waitOp(b, pa_stream_update_timing_info(b.play, opSuccess, &b));
    ti = pa_stream_get_timing_info(b.play);
    r.writeIndexMs = double(ti->write_index / kFrameBytes - fadeFrame) * 1000.0 / kRate;
    r.queuedMs = double(writeFrame - fadeFrame) * 1000.0 / kRate;
    pa_threaded_mainloop_unlock(b.loop);

    sleepMs(std::max(600, tlengthMs * 3));

    pa_threaded_mainloop_lock(b.loop);
    pa_stream_disconnect(b.play);
    pa_stream_unref(b.play);
    b.play = nullptr;
    pa_threaded_mainloop_unlock(b.loop);
    sleepMs(200);

    std::vector<int16_t> rec;
    {
        std::lock_guard<std::mutex> g(b.recorder.lock);
        rec.assign(b.recorder.left.begin() + long(recordFrom), b.recorder.left.end());
    }
    size_t onset = 0;
    while (onset < rec.size() && std::abs(rec[onset]) <= kSilenceLevel)
        ++onset;
    if (onset == rec.size())
        return r;
    // The stream frame the first frame heard is: the one from which the sine
    // matches the recording best (the server may have dropped the stream's
    // first frames while it rendered ahead).
    const size_t probe = 400;
    if (rec.size() < onset + probe)
        return r;
    int64_t first = 0;
    int bestError = 1 << 30;
    for (int64_t n = 0; n < 3 * kRate; ++n) {
        int worst = 0;
        for (size_t k = 0; k < probe && worst < bestError; ++k)
            worst =
                std::max(worst, std::abs(int(rec[onset + k]) - int(sineAt(n + int64_t(k), 1.0))));
        if (worst < bestError) {
            bestError = worst;
            first = n;
        }
    }
    r.alignError = bestError;
    size_t last = rec.size() - 1;
    while (last > onset && std::abs(rec[last]) <= kSilenceLevel)
        --last;
    r.stopMs = (b.recorder.heardAt(recordFrom + last) - stopAt) * 1000.0;
    for (size_t i = onset; i + 1 < rec.size(); ++i)
        r.maxStep = std::max(r.maxStep, std::abs(int(rec[i + 1]) - int(rec[i])));
    size_t dev = onset;
    while (dev < rec.size() &&
           std::abs(int(rec[dev]) - int(sineAt(first + int64_t(dev - onset), 1.0))) <= kDeviation)
        ++dev;
    r.leftSineMs = double(first + int64_t(dev - onset) - fadeFrame) * 1000.0 / kRate;
    r.ok = true;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    int runs = argc > 1 ? std::atoi(argv[1]) : 5;
    int marginMs = argc > 2 ? std::atoi(argv[2]) : 15;
    Bench b;
    b.loop = pa_threaded_mainloop_new();
    b.context = pa_context_new(pa_threaded_mainloop_get_api(b.loop), "pulse_overwrite");
    pa_context_set_state_callback(b.context, contextState, &b);
    pa_threaded_mainloop_lock(b.loop);
    pa_threaded_mainloop_start(b.loop);
    pa_context_connect(b.context, nullptr, PA_CONTEXT_NOFLAGS, nullptr);
    for (;;) {
        pa_context_state_t st = pa_context_get_state(b.context);
        if (st == PA_CONTEXT_READY)
            break;
        if (!PA_CONTEXT_IS_GOOD(st)) {
            std::fprintf(stderr, "no server: %s\n", pa_strerror(pa_context_errno(b.context)));
            return 1;
        }
        pa_threaded_mainloop_wait(b.loop);
    }
    const char *sink = std::getenv("VELORIA_TEST_SINK");
    std::string monitor = sink ? std::string(sink) + ".monitor" : "@DEFAULT_MONITOR@";
    pa_sample_spec format = streamFormat();
    pa_stream *rec = pa_stream_new(b.context, "monitor", &format, nullptr);
    pa_stream_set_state_callback(rec, streamState, &b);
    pa_stream_set_read_callback(rec, recordRead, &b);
    pa_buffer_attr rattr{};
    rattr.maxlength = uint32_t(-1);
    rattr.fragsize = uint32_t(pa_usec_to_bytes(10000, &format));
    if (pa_stream_connect_record(rec, monitor.c_str(), &rattr, PA_STREAM_ADJUST_LATENCY) < 0 ||
        !waitStreamReady(b, rec)) {
        std::fprintf(stderr, "record: %s\n", pa_strerror(pa_context_errno(b.context)));
        return 1;
    }
    pa_threaded_mainloop_unlock(b.loop);
    sleepMs(500);

    std::printf("%-9s %4s %3s %9s %8s %9s %9s %8s %6s %9s %5s\n", "mode", "tlen", "run", "stop_ms",
                "max_step", "queued_ms", "left_ms", "sink_ms", "write", "windex_ms", "align");
    for (int tlength : {200, 100}) {
        for (Mode mode : {Mode::Overwrite, Mode::Append, Mode::Flush}) {
            for (int run = 1; run <= runs; ++run) {
                Result r = runOnce(b, mode, tlength, marginMs);
                if (!r.ok) {
                    std::printf("%-9s %4d %3d  (nothing heard)\n", modeName(mode), tlength, run);
                    continue;
                }
                std::printf("%-9s %4d %3d %9.1f %8d %9.1f %9.1f %8.1f %6d %9.1f %5d\n",
                            modeName(mode), tlength, run, r.stopMs, r.maxStep, r.queuedMs,
                            r.leftSineMs, r.sinkMs, r.writeResult, r.writeIndexMs, r.alignError);
                std::fflush(stdout);
            }
        }
    }

    pa_threaded_mainloop_lock(b.loop);
    pa_stream_disconnect(rec);
    pa_stream_unref(rec);
    pa_context_disconnect(b.context);
    pa_context_unref(b.context);
    pa_threaded_mainloop_unlock(b.loop);
    pa_threaded_mainloop_stop(b.loop);
    pa_threaded_mainloop_free(b.loop);
    return 0;
}
