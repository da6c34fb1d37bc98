#include "platform/host/media/pulse_sink.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>

#include <sys/resource.h>
#include <unistd.h>

#include "platform/host/media/realtime_kit.h"
#include "platform/host/sound/null_sink.h"

#ifdef VOXTANE_HAVE_PULSE
#include <pulse/pulseaudio.h>
#endif

namespace host {

namespace {
constexpr std::uint32_t kFrameBytes = sizeof(float);  // mono float
constexpr std::uint32_t kRequestsPerDepth = 25;
constexpr int kAudioThreadNice = -11;  // the server's own level
// A server that is there answers in milliseconds and a missing one at once; the wait only
// runs out for one that hangs, or on a machine so loaded that a second is not enough.
constexpr auto kConnectTimeout = std::chrono::seconds(5);
constexpr std::size_t kStandInFrames = 1024;  // nobody hears the stand-in: few wake-ups
}  // namespace

PulseSink::BufferAttributes PulseSink::BufferFor(std::uint32_t rate_hz, std::uint32_t latency_ms) {
  const std::uint64_t depth_frames =
      std::max<std::uint64_t>(kRequestsPerDepth, std::uint64_t{rate_hz} * latency_ms / 1000);
  const std::uint64_t request_frames = depth_frames / kRequestsPerDepth;
  BufferAttributes attributes{};
  attributes.tlength_bytes = static_cast<std::uint32_t>(depth_frames * kFrameBytes);
  attributes.minreq_bytes = static_cast<std::uint32_t>(request_frames * kFrameBytes);
  // Playback starts as soon as one request's worth is there (the first request is the whole
  // depth, written at once), and after an underrun as soon as the next request is in.
  attributes.prebuf_bytes = attributes.minreq_bytes;
  return attributes;
}

#ifdef VOXTANE_HAVE_PULSE  // the stream's thread is libpulse's
namespace {

// The calling thread alone (Linux keeps a nice level per thread) at kAudioThreadNice, or as
// near to it as RLIMIT_NICE allows. True when it is there.
bool RaiseThisThreadsPriority() {
  const auto thread = static_cast<id_t>(::gettid());
  if (::setpriority(PRIO_PROCESS, thread, kAudioThreadNice) == 0) return true;
  rlimit limit{};
  if (::getrlimit(RLIMIT_NICE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  const int lowest = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
  if (lowest < 0) ::setpriority(PRIO_PROCESS, thread, std::max(lowest, kAudioThreadNice));
  return false;
}

}  // namespace
#endif

std::string PulseSink::Problem() const {
  std::lock_guard lock(problem_mutex_);
  return problem_;
}

#ifdef VOXTANE_HAVE_PULSE

struct PulseSink::Connection {
  pa_threaded_mainloop* loop = nullptr;
  pa_context* context = nullptr;
  pa_stream* stream = nullptr;
  bool stream_ready = false;  // libpulse's lock

  // The foreground's waits at the start, with a deadline (libpulse's own wait has none).
  std::mutex mutex;
  std::condition_variable changed;
  bool answered = false;  // guarded by mutex: the context reached a final or a ready state

  ~Connection() {
    if (loop) pa_threaded_mainloop_stop(loop);  // joins libpulse's thread: no callback after this
    if (stream) {
      pa_stream_set_write_callback(stream, nullptr, nullptr);
      pa_stream_set_state_callback(stream, nullptr, nullptr);
      pa_stream_disconnect(stream);
      pa_stream_unref(stream);
    }
    if (context) {
      pa_context_set_state_callback(context, nullptr, nullptr);
      pa_context_disconnect(context);
      pa_context_unref(context);
    }
    if (loop) pa_threaded_mainloop_free(loop);
  }

  void Answer() {
    {
      std::lock_guard lock(mutex);
      answered = true;
    }
    changed.notify_all();
  }
};

namespace {

std::string ContextError(pa_context* context) {
  const char* text = pa_strerror(pa_context_errno(context));
  return text && *text ? text : "unknown error";
}

}  // namespace

std::unique_ptr<PulseSink> PulseSink::Open(std::uint32_t rate_hz,
                                           std::uint32_t latency_ms,
                                           Fill fill,
                                           std::string* reason) {
  std::unique_ptr<PulseSink> sink(new PulseSink());
  sink->rate_hz_ = rate_hz;
  sink->attributes_ = BufferFor(rate_hz, latency_ms);
  sink->fill_ = std::move(fill);
  sink->connection_ = std::make_unique<Connection>();
  Connection& c = *sink->connection_;

  c.loop = pa_threaded_mainloop_new();
  if (!c.loop) {
    *reason = "cannot make a libpulse main loop";
    return nullptr;
  }
  c.context = pa_context_new(pa_threaded_mainloop_get_api(c.loop), "Voxtane");
  if (!c.context) {
    *reason = "cannot make a libpulse context";
    return nullptr;
  }
  PulseSink* self = sink.get();
  pa_context_set_state_callback(
      c.context,
      [](pa_context* context, void* user) {
        auto* owner = static_cast<PulseSink*>(user);
        switch (pa_context_get_state(context)) {
          case PA_CONTEXT_READY:
            owner->connection_->Answer();
            break;
          case PA_CONTEXT_FAILED:
          case PA_CONTEXT_TERMINATED:
            owner->connection_->Answer();
            owner->OnLost("the sound server went away (" + ContextError(context) + ")");
            break;
          default:
            break;
        }
      },
      self);
  // No autospawn: a session without a server gets SDL's choice of device instead.
  if (pa_context_connect(c.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    *reason = ContextError(c.context);
    return nullptr;
  }
  if (pa_threaded_mainloop_start(c.loop) < 0) {
    *reason = "cannot start libpulse's thread";
    return nullptr;
  }
  {
    std::unique_lock lock(c.mutex);
    c.changed.wait_for(lock, kConnectTimeout, [&] { return c.answered; });
  }
  pa_threaded_mainloop_lock(c.loop);
  const pa_context_state_t state = pa_context_get_state(c.context);
  if (state != PA_CONTEXT_READY) {
    *reason = state == PA_CONTEXT_FAILED ? ContextError(c.context) : "the sound server does not answer";
    pa_threaded_mainloop_unlock(c.loop);
    return nullptr;
  }
  // The server's name and version, for the start-up line: one round trip.
  bool have_info = false;
  struct InfoWait {
    PulseSink* self;
    bool* done;
  } info_wait{self, &have_info};
  pa_operation* info = pa_context_get_server_info(
      c.context,
      [](pa_context*, const pa_server_info* server, void* user) {
        auto* wait = static_cast<InfoWait*>(user);
        if (server && server->server_name)
          wait->self->server_ =
              std::string(server->server_name) + " " + (server->server_version ? server->server_version : "");
        *wait->done = true;
        pa_threaded_mainloop_signal(wait->self->connection_->loop, 0);
      },
      &info_wait);
  if (info) {
    while (!have_info && pa_operation_get_state(info) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(c.loop);
    pa_operation_unref(info);
  }
  pa_threaded_mainloop_unlock(c.loop);
  return sink;
}

PulseSink::~PulseSink() { Stop(); }

void PulseSink::Stop() {
  // libpulse's thread ends first, while the connection its callbacks reach is still there
  // (unique_ptr::reset empties the pointer before the destructor runs: a write or state
  // callback in between would find none). It may also be making the stand-in.
  if (connection_ && connection_->loop) pa_threaded_mainloop_stop(connection_->loop);
  connection_.reset();
  if (stand_in_) stand_in_->Stop();
  if (priority_asker_.joinable()) priority_asker_.join();
}

void PulseSink::Start() {
  if (!connection_) return;
  Connection& c = *connection_;
  pa_threaded_mainloop_lock(c.loop);
  if (started_) {
    pa_threaded_mainloop_unlock(c.loop);
    return;
  }
  started_ = true;
  if (lost_.load(std::memory_order_relaxed)) {
    MakeStandIn();  // the server went between the connection and now
    pa_threaded_mainloop_unlock(c.loop);
    return;
  }
  pa_sample_spec spec{};
  spec.format = PA_SAMPLE_FLOAT32NE;
  spec.rate = rate_hz_;
  spec.channels = 1;
  c.stream = pa_stream_new(c.context, "Voxtane", &spec, nullptr);
  if (!c.stream) {
    OnLost("the sound server refused the stream (" + ContextError(c.context) + ")");
    pa_threaded_mainloop_unlock(c.loop);
    return;
  }
  pa_stream_set_write_callback(
      c.stream,
      [](pa_stream*, std::size_t bytes, void* user) { static_cast<PulseSink*>(user)->OnWritable(bytes); },
      this);
  pa_stream_set_state_callback(
      c.stream,
      [](pa_stream* stream, void* user) {
        auto* self = static_cast<PulseSink*>(user);
        switch (pa_stream_get_state(stream)) {
          case PA_STREAM_READY:
            self->connection_->stream_ready = true;
            break;
          case PA_STREAM_FAILED:
          case PA_STREAM_TERMINATED:
            self->OnLost("the sound server ended the stream (" + ContextError(pa_stream_get_context(stream)) + ")");
            break;
          default:
            break;
        }
      },
      this);
  pa_buffer_attr attr{};
  attr.maxlength = static_cast<std::uint32_t>(-1);
  attr.tlength = attributes_.tlength_bytes;
  attr.prebuf = attributes_.prebuf_bytes;
  attr.minreq = attributes_.minreq_bytes;
  attr.fragsize = static_cast<std::uint32_t>(-1);
  // No latency adjustment: the server would split the depth with the device and ask for data
  // far more often. No timing updates either: nobody reads them.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_NOFLAGS);
  if (pa_stream_connect_playback(c.stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
    OnLost("the sound server refused the stream (" + ContextError(c.context) + ")");
    pa_threaded_mainloop_unlock(c.loop);
    return;
  }
  pa_threaded_mainloop_unlock(c.loop);
}

void PulseSink::OnWritable(std::size_t bytes) {
  pa_stream* stream = connection_->stream;
  if (lost_.load(std::memory_order_relaxed)) return;
  if (!raised_priority_) {
    raised_priority_ = true;
    // Where this user may not raise it, the desktop's RealtimeKit may; its answer takes a
    // round trip on the system bus, which this thread does not wait for.
    if (!RaiseThisThreadsPriority()) {
      priority_asker_ = std::thread([thread = ::gettid()] {
        std::string why;
        AskRealtimeKitForNice(thread, kAudioThreadNice, &why);
      });
    }
  }
  while (bytes >= kFrameBytes) {
    void* data = nullptr;
    std::size_t size = bytes;
    if (pa_stream_begin_write(stream, &data, &size) < 0 || !data) return;
    const std::size_t frames = std::min(bytes, size) / kFrameBytes;
    if (frames == 0) {
      pa_stream_cancel_write(stream);
      return;
    }
    fill_(std::span<float>(static_cast<float*>(data), frames));
    if (pa_stream_write(stream, data, frames * kFrameBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
    bytes -= frames * kFrameBytes;
  }
}

void PulseSink::OnLost(const std::string& why) {
  {
    std::lock_guard lock(problem_mutex_);
    if (problem_.empty()) problem_ = why + "; playing silently";
  }
  lost_.store(true, std::memory_order_relaxed);
  // Only a sink that was started needs time kept; a failed open is reported by Open.
  if (started_) MakeStandIn();
}

void PulseSink::MakeStandIn() {
  if (stand_in_) return;
  stand_in_ = std::make_unique<NullSink>(rate_hz_, kStandInFrames, fill_);
  stand_in_->Start();
}

#else  // built without libpulse: there is never a server to answer

struct PulseSink::Connection {};

std::unique_ptr<PulseSink> PulseSink::Open(std::uint32_t, std::uint32_t, Fill, std::string* reason) {
  *reason = "built without libpulse";
  return nullptr;
}
PulseSink::~PulseSink() = default;
void PulseSink::Start() {}
void PulseSink::Stop() {}
void PulseSink::OnWritable(std::size_t) {}
void PulseSink::OnLost(const std::string&) {}
void PulseSink::MakeStandIn() {}

#endif

}  // namespace host
