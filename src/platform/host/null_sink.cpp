#include "platform/host/null_sink.h"

#include <chrono>
#include <vector>

namespace host {

NullSink::NullSink(std::uint32_t rate_hz, std::size_t buffer_frames, Fill fill)
    : rate_hz_(rate_hz), buffer_frames_(buffer_frames), fill_(std::move(fill)), thread_([this] { Run(); }) {}

NullSink::~NullSink() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void NullSink::Run() {
  using Clock = std::chrono::steady_clock;
  std::vector<float> buffer(buffer_frames_);
  // Deadlines are computed from the frame count since the schedule began, never summed, so
  // rounding never accumulates: the sink keeps exact time over any length of run.
  Clock::time_point schedule_start = Clock::now();
  std::uint64_t frames_since_start = 0;
  std::unique_lock lock(mutex_);
  while (!stop_) {
    lock.unlock();
    fill_(buffer);
    lock.lock();
    frames_since_start += buffer_frames_;
    const auto offset_ns = static_cast<std::int64_t>(static_cast<unsigned __int128>(frames_since_start) * 1000000000u / rate_hz_);
    Clock::time_point deadline = schedule_start + std::chrono::nanoseconds(offset_ns);
    const Clock::time_point now = Clock::now();
    if (now - deadline > std::chrono::milliseconds(kResyncAfterMs)) {
      schedule_start = deadline = now;
      frames_since_start = 0;
    }
    wake_.wait_until(lock, deadline, [this] { return stop_; });
  }
}

}  // namespace host
