#pragma once
// The sink for audio=wav:PATH: the null sink's clock asks for the frames, and they go to a
// 16-bit mono WAV file; on the fast clock the foreground hands them over instead. A write that
// fails (a full disk, the format's 4 GiB limit) stops the writing and is Failed(); the file
// keeps the whole frames before it, with its header up to date.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "platform/host/sound/audio_sink.h"
#include "platform/host/sound/null_sink.h"
#include "platform/host/sound/wav_writer.h"

namespace host {

class WavSink : public AudioSink {
 public:
  // Creates (or truncates) the file, or with `append` goes on at the end of one it wrote before;
  // nullptr with the reason in *error when it cannot.
  static std::unique_ptr<WavSink> Open(const std::string& path,
                                       std::uint32_t rate_hz,
                                       std::size_t buffer_frames,
                                       Fill fill,
                                       std::string* error,
                                       bool append = false);
  ~WavSink() override;  // Stop()

  void Start() override { clock_.Start(); }
  void Stop() override;  // the clock, then the file's header and close
  AudioSinkKind kind() const override { return AudioSinkKind::kWav; }
  std::string Describe() const override { return "wav:" + path_; }
  void Take(std::span<const float> frames) override { Write(frames); }
  std::string Problem() const override;
  bool Failed() const override { return failed_flag_.load(std::memory_order_acquire); }

 private:
  WavSink(const std::string& path, std::uint32_t rate_hz, std::size_t buffer_frames, Fill fill);
  void Write(std::span<const float> frames);
  void NoteProblem();

  const std::string path_;
  Fill fill_;
  WavWriter wav_;                         // the time driver alone (the clock's thread, or the fast clock's foreground)
  bool failed_ = false;                   // the time driver alone
  std::atomic<bool> failed_flag_{false};  // failed_, for any thread
  mutable std::mutex problem_mutex_;
  std::string problem_;  // guarded by problem_mutex_
  NullSink clock_;       // last, so that its thread stops before the rest goes
};

}  // namespace host
