#include "platform/host/sound/null_sink.h"

#include <chrono>
#include <vector>

namespace host {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::int64_t MonotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

NullSink::NullSink(std::uint32_t rate_hz, std::size_t buffer_frames, Fill fill)
    : rate_hz_(rate_hz), buffer_frames_(buffer_frames), fill_(std::move(fill)) {}

NullSink::~NullSink() { Stop(); }

void NullSink::Start() {
  if (thread_.joinable()) return;
  stop_ = false;  // no thread runs yet
  thread_ = std::thread([this] { Run(); });
}

void NullSink::Stop() {
  if (!thread_.joinable()) return;
  {
    std::lock_guard lock(stop_mutex_);
    stop_ = true;
  }
  stop_signal_.notify_one();
  thread_.join();
}

bool NullSink::SleepUntilNs(std::int64_t deadline_ns) {
  // One wait on an absolute deadline of the monotonic clock a buffer: a single wake-up, with
  // no clock arithmetic drifting in between, that a stop ends at once.
  const std::chrono::steady_clock::time_point deadline{std::chrono::nanoseconds(deadline_ns)};
  std::unique_lock lock(stop_mutex_);
  return !stop_signal_.wait_until(lock, deadline, [this] { return stop_; });
}

void NullSink::Run() {
  std::vector<float> buffer(buffer_frames_);
  // Deadlines are computed from the frame count since the schedule began, never summed, so
  // rounding never accumulates: the sink keeps exact time over any length of run.
  std::int64_t schedule_start_ns = MonotonicNs();
  std::uint64_t frames_since_start = 0;
  std::int64_t deadline_ns = schedule_start_ns;
  while (SleepUntilNs(deadline_ns)) {
    fill_(buffer);
    frames_since_start += buffer_frames_;
    deadline_ns = schedule_start_ns + static_cast<std::int64_t>(static_cast<unsigned __int128>(frames_since_start) *
                                                                kNanosecondsPerSecond / rate_hz_);
    const std::int64_t now_ns = MonotonicNs();
    if (now_ns - deadline_ns > kResyncAfterMs * 1000000) {
      schedule_start_ns = deadline_ns = now_ns;
      frames_since_start = 0;
    }
  }
}

}  // namespace host
