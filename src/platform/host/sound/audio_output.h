#pragma once
// Plays the emulated sound devices on this machine's sound card and, while it runs, is the
// machine's time driver: each buffer the sink asks for moves emulated time over exactly that
// many frames, IRQ 0 included, before the frames are rendered. So the sound stays
// sample-exact and drift-free against the card, and the BIOS tick follows the card's clock.
//
// The sink is the one the machine setting audio= asks for (OpenAudioSink, audio_sink.h): SDL2's
// device, a WAV file, or the null sink's thread on the monotonic clock when nothing is heard.
// A WAV file that cannot be opened or written (a full disk, the format's 4 GiB limit) asks
// the program to end (Machine::RequestEnd, kOutputFailedExitCode); WriteFailed() and Problem()
// tell why, and the file keeps what was written before it, valid.
// On the fast clock no device is opened and no thread runs: the foreground moves time, and
// every whole window of a few buffers it has passed is rendered (into the WAV file, or dropped).
//
// Construct it before the screen is drawn: opening a sound device without a card makes the
// libraries complain, and this is where they are silenced.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/host/sound/audio_sink.h"
#include "platform/machine/level_track.h"
#include "platform/machine/machine.h"
#include "platform/machine/sound_renderer.h"

namespace host {

// Frames a sink asks for at a time: 512, halved at lower rates until a buffer lasts at most
// 12 ms (64 at least), so a key's sound starts within about 25 ms.
std::size_t AudioBufferFrames(std::uint32_t rate_hz);

class AudioOutput : public pc::HostAudio {
 public:
  struct Channel {
    std::string name;
    pc::OutputKind kind;
    pc::LevelTrack* track;  // must outlive the audio output
  };
  using Sink = AudioSinkKind;

  // Builds the renderer at the machine's output rate with these channels, opens the sink and,
  // on the real clock, starts it: from here on it moves the machine's time.
  AudioOutput(pc::Machine& machine, std::vector<Channel> channels);
  ~AudioOutput() override;  // Finish()
  AudioOutput(const AudioOutput&) = delete;
  AudioOutput& operator=(const AudioOutput&) = delete;

  // Stops the sink (the machine's time stands still after this on the real clock), renders on
  // the fast clock the frames up to the machine's time that no whole window covered, and
  // closes the WAV file. Safe to call twice.
  void Finish();

  Sink sink() const { return sink_->kind(); }
  std::string Describe() const;  // "sdl (pulseaudio)", "null", "wav:song.wav"; after Finish too
  const std::vector<Channel>& channels() const { return channels_; }
  std::size_t buffer_frames() const { return buffer_frames_; }
  // On the fast clock the frames rendered at a time: a few buffers (fewer writes to a file).
  std::size_t fast_window_frames() const { return fast_buffer_.size(); }
  std::uint32_t rate_hz() const { return renderer_.rate_hz(); }
  std::uint64_t frames_played() const { return frames_played_.load(std::memory_order_relaxed); }
  // Why the sink plays silently, if it does: the device or file that could not be opened, a
  // failed write, or an exception on the sink's thread. Empty while all is well.
  std::string Problem() const;
  // The WAV file could not be written: the program was asked to end, and Problem() is the line
  // to show for it. Any thread.
  bool WriteFailed() const { return write_failed_.load(std::memory_order_acquire); }
  // What the sound server's stream or the SDL device met while playing (it went away): said
  // once the screen is restored, since nothing could print it over the screen. After Finish
  // too.
  std::string PlayingProblem() const {
    const AudioSinkKind kind = sink_->kind();
    return kind == AudioSinkKind::kPulse || kind == AudioSinkKind::kSdl ? sink_->Problem() : std::string();
  }

  // The machine's audio output (attached from construction to Finish on the fast clock, and
  // while the start-up runs ahead on the real clock). On the fast clock: renders every whole
  // window up to `now`. At the end of the start-up ahead: starts the sink.
  std::uint64_t ForegroundMovedTime(std::uint64_t now) override;
  void StartUpAheadEnded() override { StartSink(); }

 private:
  void StartSink();  // foreground, once
  // The machine ran its start-up ahead and the sink starts when that ends (foreground).
  bool ran_ahead_ = false;
  void Fill(std::span<float> frames) noexcept;  // the sink's thread
  void RenderWindow(std::span<float> frames);
  void KeepTimeSilently(std::span<float> frames);
  void RenderOnForeground(std::size_t frames);
  void NoteProblem(const std::string& text);
  void CheckSink();  // the time driver

  pc::Machine& machine_;
  const std::vector<Channel> channels_;
  const std::size_t buffer_frames_;
  // The frame clock and the tracks' consumer side: used by the time driver alone (the sink's
  // thread, or the foreground on the fast clock), Render with the machine's bus lock held.
  pc::SoundRenderer renderer_;
  std::vector<float> fast_buffer_;     // foreground alone, on the fast clock
  std::uint64_t fast_window_end_ = 0;  // foreground, fast clock: the next window is whole from here
  bool unheard_ = false;               // the null sink: its windows are skipped, not rendered
  std::atomic<bool> faulted_{false};   // after an exception the sink plays silence
  std::atomic<bool> write_failed_{false};
  std::uint64_t silent_clocks_ = 0;  // the sink's thread, after a fault: time kept without sound
  std::uint64_t silent_units_ = 0;   //   and its remainder in 1 / rate_hz clocks
  std::atomic<std::uint64_t> frames_played_{0};
  mutable std::mutex problem_mutex_;
  std::string problem_;              // guarded by problem_mutex_
  std::unique_ptr<AudioSink> sink_;  // chosen by OpenAudioSink; stopped by Finish, kept for Describe
  std::string silent_report_;        // the line that says why nothing is heard, for StartSink
  bool started_ = false;             // foreground
  bool finished_ = false;            // foreground
};

}  // namespace host
