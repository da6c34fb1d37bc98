#pragma once
// The sink without a sound card: a thread that asks for frames as an ideal sound card would,
// one buffer at a time on the monotonic clock, and plays them nowhere. The WAV sink is this
// same clock with the frames written to a file.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/host/sound/audio_sink.h"

namespace host {

class NullSink : public AudioSink {
 public:
  NullSink(std::uint32_t rate_hz, std::size_t buffer_frames, Fill fill);
  ~NullSink() override;  // Stop()
  NullSink(const NullSink&) = delete;
  NullSink& operator=(const NullSink&) = delete;

  // Starts the thread: the first buffer is asked for at once, buffer n at start + n buffers.
  void Start() override;
  // Stops the thread: its wait for the next buffer ends at once; a buffer being filled is
  // finished first.
  void Stop() override;
  AudioSinkKind kind() const override { return AudioSinkKind::kNull; }
  std::string Describe() const override { return "null"; }

  // Wall time more than this far behind the schedule (a suspended process, a slow frame
  // source) starts a new schedule from now instead of racing to catch up.
  static constexpr std::int64_t kResyncAfterMs = 100;

 private:
  void Run();
  bool SleepUntilNs(std::int64_t deadline_ns);  // false: stopped meanwhile

  const std::uint32_t rate_hz_;
  const std::size_t buffer_frames_;
  Fill fill_;
  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  bool stop_ = false;   // asked by Stop, under stop_mutex_
  std::thread thread_;  // started by Start, joined by Stop (foreground)
};

}  // namespace host
