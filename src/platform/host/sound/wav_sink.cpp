/*
 * Writes rendered sound to a WAV file at the pace of a clock thread that asks for each buffer.
 * Each request fills the buffer through the caller's function, then writes the same samples to the
 * file. The first failure ends the writing and is kept as the problem text.
 */
#include "platform/host/sound/wav_sink.h"

namespace host {

namespace {
constexpr int kWavChannels = 1;  // the renderer mixes to mono
}  // namespace

std::unique_ptr<WavSink> WavSink::Open(const std::string& path,
                                       std::uint32_t rate_hz,
                                       std::size_t buffer_frames,
                                       Fill fill,
                                       std::string* error,
                                       bool append) {
  std::unique_ptr<WavSink> sink(new WavSink(path, rate_hz, buffer_frames, std::move(fill)));
  // On failure `error`, which must not be null, takes the reason before the sink that holds it is
  // destroyed.
  if (!sink->wav_.Open(path, rate_hz, kWavChannels, append)) {
    *error = sink->wav_.error();
    return nullptr;
  }
  return sink;
}

WavSink::WavSink(const std::string& path, std::uint32_t rate_hz, std::size_t buffer_frames, Fill fill)
    : path_(path), fill_(std::move(fill)), clock_(rate_hz, buffer_frames, [this](std::span<float> frames) {
        fill_(frames);
        Write(frames);
      }) {}

WavSink::~WavSink() { Stop(); }

void WavSink::Stop() {
  // The clock stops first, so that its thread cannot write while the file is being closed.
  clock_.Stop();
  // Close runs even after a failed write; only the reporting is skipped then.
  if (wav_.is_open() && !wav_.Close() && !failed_) {
    failed_ = true;
    NoteProblem();
  }
}

std::string WavSink::Problem() const {
  std::lock_guard lock(problem_mutex_);
  return problem_;
}

void WavSink::Write(std::span<const float> frames) {
  if (!wav_.is_open() || failed_) return;
  if (!wav_.Write(frames)) {
    failed_ = true;
    NoteProblem();
  }
}

void WavSink::NoteProblem() {
  std::lock_guard lock(problem_mutex_);
  // The text is stored before the flag is raised, so the flag never announces a problem without
  // its reason.
  if (problem_.empty()) problem_ = "audio: " + wav_.error();
  failed_flag_.store(true, std::memory_order_release);
}

}  // namespace host
