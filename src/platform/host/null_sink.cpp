#include "platform/host/null_sink.h"

#include <time.h>

#include <cerrno>
#include <vector>

namespace host {

namespace {

constexpr std::int64_t kNanosecondsPerSecond = 1000000000;

std::int64_t MonotonicNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosecondsPerSecond + now.tv_nsec;
}

// One absolute sleep: the cheapest wait there is, a single wake-up a buffer with no clock
// arithmetic of the kernel's or ours drifting in between.
void SleepUntilNs(std::int64_t deadline_ns) {
  timespec at{};
  at.tv_sec = static_cast<time_t>(deadline_ns / kNanosecondsPerSecond);
  at.tv_nsec = static_cast<long>(deadline_ns % kNanosecondsPerSecond);
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
  }
}

}  // namespace

NullSink::NullSink(std::uint32_t rate_hz, std::size_t buffer_frames, Fill fill)
    : rate_hz_(rate_hz), buffer_frames_(buffer_frames), fill_(std::move(fill)) {}

NullSink::~NullSink() { Stop(); }

void NullSink::Start() {
  if (thread_.joinable()) return;
  stop_.store(false, std::memory_order_relaxed);
  thread_ = std::thread([this] { Run(); });
}

void NullSink::Stop() {
  if (!thread_.joinable()) return;
  stop_.store(true, std::memory_order_relaxed);
  thread_.join();
}

void NullSink::Run() {
  std::vector<float> buffer(buffer_frames_);
  // Deadlines are computed from the frame count since the schedule began, never summed, so
  // rounding never accumulates: the sink keeps exact time over any length of run.
  std::int64_t schedule_start_ns = MonotonicNs();
  std::uint64_t frames_since_start = 0;
  while (!stop_.load(std::memory_order_relaxed)) {
    fill_(buffer);
    frames_since_start += buffer_frames_;
    std::int64_t deadline_ns =
        schedule_start_ns + static_cast<std::int64_t>(static_cast<unsigned __int128>(frames_since_start) *
                                                      kNanosecondsPerSecond / rate_hz_);
    const std::int64_t now_ns = MonotonicNs();
    if (now_ns - deadline_ns > kResyncAfterMs * 1000000) {
      schedule_start_ns = deadline_ns = now_ns;
      frames_since_start = 0;
    }
    SleepUntilNs(deadline_ns);
  }
}

}  // namespace host
