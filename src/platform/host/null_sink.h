#pragma once
// The sink without a sound card: a thread that asks for frames as an ideal sound card would,
// one buffer at a time on the monotonic clock, and plays them nowhere. The audio output's WAV
// sink on the real clock is this same thread with a frame source that writes the file.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <thread>

namespace host {

class NullSink {
 public:
  // Called on the sink's thread with the next buffer to fill (mono, -1..1).
  using Fill = std::function<void(std::span<float> frames)>;

  // Starts the thread: the first buffer is asked for at once, buffer n at start + n buffers.
  NullSink(std::uint32_t rate_hz, std::size_t buffer_frames, Fill fill);
  // Stops the thread: it sees the request when its sleep ends, within one buffer's time; a
  // buffer being filled is finished first.
  ~NullSink();
  NullSink(const NullSink&) = delete;
  NullSink& operator=(const NullSink&) = delete;

  // Wall time more than this far behind the schedule (a suspended process, a slow frame
  // source) starts a new schedule from now instead of racing to catch up.
  static constexpr std::int64_t kResyncAfterMs = 100;

 private:
  void Run();

  const std::uint32_t rate_hz_;
  const std::size_t buffer_frames_;
  Fill fill_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace host
