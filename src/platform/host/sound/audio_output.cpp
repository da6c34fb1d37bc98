#include "platform/host/sound/audio_output.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <thread>

#include "platform/host/terminal/stdio_host.h"

namespace host {

namespace {
constexpr std::size_t kMaxBufferFrames = 512;
constexpr std::size_t kMinBufferFrames = 64;
constexpr std::uint64_t kMaxBufferMs = 12;
// On the fast clock nobody listens while it renders: windows of this many buffers (1.4 s at
// 48000 Hz) make a file's writes few and large, 128 KiB, which the kernel takes in about half
// the time per byte of 8 KiB ones. The samples are the same for any split into windows.
constexpr std::size_t kFastWindowBuffers = 128;
}  // namespace

std::size_t AudioBufferFrames(std::uint32_t rate_hz) {
  std::size_t frames = kMaxBufferFrames;
  while (frames > kMinBufferFrames && frames * 1000 > std::uint64_t{rate_hz} * kMaxBufferMs) frames /= 2;
  return frames;
}

AudioOutput::AudioOutput(pc::Machine& machine, std::vector<Channel> channels)
    : machine_(machine),
      channels_(std::move(channels)),
      buffer_frames_(AudioBufferFrames(machine.Settings().rate_hz)),
      renderer_(machine.Settings().rate_hz, machine.Now()) {
  for (const Channel& channel : channels_) renderer_.AddChannel(channel.kind, channel.track);
  OpenedSink opened =
      OpenAudioSink(machine_.Settings(), buffer_frames_, [this](std::span<float> frames) { Fill(frames); });
  sink_ = std::move(opened.sink);
  unheard_ = sink_->kind() == AudioSinkKind::kNull;
  if (!opened.problem.empty()) {
    NoteProblem(opened.problem);
    // Said when the sink starts, once something is to be heard: not for a help or usage
    // screen, which ends before that.
    if (opened.report) silent_report_ = "audio: " + opened.problem + "; playing silently\n";
  }
  if (opened.failed) {
    write_failed_.store(true, std::memory_order_release);
    machine_.RequestEnd(pc::kOutputFailedExitCode);
  }

  if (machine_.FastClock()) {
    // No card to ask for frames: the foreground's moves of time drive the rendering.
    fast_buffer_.assign(buffer_frames_ * kFastWindowBuffers, 0.0f);
    machine_.host().audio = this;
    return;
  }

  // While the program starts up ahead of the clock, the device stays paused: it starts with
  // the first thing there is to hear, so that nothing but sound waits in its buffer.
  ran_ahead_ = machine_.StartingUpAhead();
  if (ran_ahead_) {
    machine_.host().audio = this;  // StartUpAheadEnded starts it
  } else {
    StartSink();
  }
}

void AudioOutput::StartSink() {
  if (started_) return;
  started_ = true;
  if (!silent_report_.empty()) WriteAll(STDERR_FILENO, silent_report_);
  // The frames of the start-up that ran ahead are rendered and dropped: the device starts at
  // the machine's time, and the output stage has seen every change of the levels.
  fast_buffer_.assign(buffer_frames_, 0.0f);
  for (std::size_t behind = renderer_.FramesUntil(machine_.Now()); behind > 0;) {
    const std::span<float> window(fast_buffer_.data(), std::min(behind, fast_buffer_.size()));
    std::lock_guard lock(machine_.bus().Lock());
    renderer_.Render(window);
    behind -= window.size();
  }
  sink_->Start();
  // A program that did not run its start-up ahead began before the device: time stands still
  // until the first request, which a sound server may send only after a while. Wait for it
  // asleep here rather than let the program's first loops spin on a clock that does not move.
  if (!ran_ahead_ && sink_->kind() != AudioSinkKind::kNull) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (frames_played_.load(std::memory_order_relaxed) == 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

AudioOutput::~AudioOutput() { Finish(); }

void AudioOutput::Finish() {
  if (finished_) return;
  finished_ = true;
  if (machine_.host().audio == this) machine_.host().audio = nullptr;
  if (machine_.FastClock()) {
    machine_.BringDevicesToNow();
    RenderOnForeground(renderer_.FramesUntil(machine_.Now()));
  }
  sink_->Stop();  // no Fill runs after this, and a file is complete
}

std::string AudioOutput::Describe() const { return sink_->Describe(); }

std::string AudioOutput::Problem() const {
  {
    std::lock_guard lock(problem_mutex_);
    if (!problem_.empty()) return problem_;
  }
  return sink_->Problem();
}

void AudioOutput::NoteProblem(const std::string& text) {
  std::lock_guard lock(problem_mutex_);
  if (problem_.empty()) problem_ = text;
}

void AudioOutput::Fill(std::span<float> frames) noexcept {
  try {
    if (!faulted_.load(std::memory_order_relaxed)) {
      for (std::size_t done = 0; done < frames.size(); done += buffer_frames_) {
        RenderWindow(frames.subspan(done, std::min(buffer_frames_, frames.size() - done)));
      }
      frames_played_.fetch_add(frames.size(), std::memory_order_relaxed);
      CheckSink();
      return;
    }
  } catch (const std::exception& fault) {
    NoteProblem(std::string("audio thread stopped rendering: ") + fault.what());
    faulted_.store(true, std::memory_order_relaxed);
    silent_clocks_ = machine_.Now();
  } catch (...) {
    NoteProblem("audio thread stopped rendering: unknown exception");
    faulted_.store(true, std::memory_order_relaxed);
    silent_clocks_ = machine_.Now();
  }
  KeepTimeSilently(frames);
}

void AudioOutput::CheckSink() {
  // Once: a sink that lost its output asks the program to end (the foreground's next safe point).
  if (write_failed_.load(std::memory_order_relaxed) || !sink_->Failed()) return;
  write_failed_.store(true, std::memory_order_release);
  machine_.RequestEnd(pc::kOutputFailedExitCode);
}

void AudioOutput::RenderWindow(std::span<float> frames) {
  // AdvanceTo(t) delivers every IRQ 0 up to and including t; the window takes changes stamped
  // before its end, so time moves to the last clock inside it. An IRQ 0 exactly at the end
  // belongs to the next window, as do the changes its handler makes.
  const std::uint64_t end = renderer_.WindowEnd(frames.size());
  machine_.AdvanceTo(end - 1);
  std::lock_guard lock(machine_.bus().Lock());
  if (unheard_)
    renderer_.Skip(frames.size());  // the null sink plays nothing: the tracks need only be consumed
  else
    renderer_.Render(frames);
}

void AudioOutput::KeepTimeSilently(std::span<float> frames) {
  // After a fault the renderer's state is not trusted, but the program must still see its
  // clock tick so that it can end: time goes on with the card, and the card plays silence.
  std::fill(frames.begin(), frames.end(), 0.0f);
  try {
    silent_units_ += static_cast<std::uint64_t>(frames.size()) * pc::kPitClockHz;
    silent_clocks_ += silent_units_ / renderer_.rate_hz();
    silent_units_ %= renderer_.rate_hz();
    machine_.AdvanceTo(silent_clocks_);
  } catch (...) {
  }
  frames_played_.fetch_add(frames.size(), std::memory_order_relaxed);
}

std::uint64_t AudioOutput::ForegroundMovedTime(std::uint64_t now) {
  // A window is complete once the machine's time has reached its end: whatever the foreground
  // writes from now on is stamped at `now` or later. The window's end is kept between calls:
  // this runs at every safe point of the fast clock, and most of them fall inside a window.
  if (now < fast_window_end_) return fast_window_end_;
  const std::size_t window = fast_buffer_.size();
  while (renderer_.FramesUntil(now) >= window) RenderOnForeground(window);
  fast_window_end_ = renderer_.WindowEnd(window);
  return fast_window_end_;
}

void AudioOutput::RenderOnForeground(std::size_t frames) {
  while (frames > 0) {
    const std::span<float> window(fast_buffer_.data(), std::min(frames, fast_buffer_.size()));
    {
      std::lock_guard lock(machine_.bus().Lock());
      renderer_.Render(window);
    }
    sink_->Take(window);
    CheckSink();
    frames_played_.fetch_add(window.size(), std::memory_order_relaxed);
    frames -= window.size();
  }
}

}  // namespace host
