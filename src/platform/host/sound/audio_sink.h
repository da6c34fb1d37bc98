#pragma once
// Where the rendered sound goes: one small interface with a backend behind it for each way out
// (the sound card through SDL2, a WAV file, nowhere), and the one place that picks the backend
// from the machine setting audio=. The audio output owns the sink it is given.
//
// A sink plays on its own thread from Start to Stop, asking for each buffer through Fill; that
// thread is the machine's time driver then. On the fast clock no sink is started: the
// foreground renders and hands each whole buffer to Take.
//
// A new way out (a native sound server) is one more class here and one more branch in
// OpenAudioSink; nothing else changes.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/machine/machine_settings.h"

namespace host {

enum class AudioSinkKind { kNull, kPulse, kSdl, kWav };

class AudioSink {
 public:
  // Called on the sink's thread with the next buffer to fill (mono, -1..1).
  using Fill = std::function<void(std::span<float> frames)>;

  virtual ~AudioSink() = default;
  virtual void Start() = 0;  // the requests for frames begin
  // No Fill runs once it returns, and a file is complete. Safe to call twice, and without Start.
  virtual void Stop() = 0;
  virtual AudioSinkKind kind() const = 0;
  // "sdl (pulseaudio)", "null", "wav:song.wav"; after Stop too.
  virtual std::string Describe() const = 0;
  // The fast clock's frames, rendered by the foreground (the null sink drops them).
  virtual void Take(std::span<const float> /*frames*/) {}
  // What went wrong while playing (a failed write); empty while all is well. Any thread.
  virtual std::string Problem() const { return {}; }
  // A write failed and what follows is lost (a WAV file on a full disk): the program is to end.
  // Any thread.
  virtual bool Failed() const { return false; }
};

struct OpenedSink {
  std::unique_ptr<AudioSink> sink;  // never null: the null sink when nothing else opened
  std::string problem;              // why it is not the sink asked for; empty when it is
  bool report = false;              // the sink was asked for by name: say why on standard error
  bool failed = false;              // a file asked for cannot be written: the program is to end
};

// The sink audio= asks for, with the fall-backs: `auto` is the session's PulseAudio server when
// one answers (PipeWire's pulse server too), else SDL2's default device, else null (quietly);
// `pulse` is the server alone and `sdl` SDL alone, and these report a missing device;
// `wav:PATH` the file on the null sink's clock, else null and `failed` (a file asked for is
// never silence); `null` nowhere. On the fast clock no device is opened (a
// WAV file still is). `buffer_frames` is what a sound card is asked for at a time; a sink that
// nobody hears asks for several such buffers at once (fewer wake-ups). latency= sets the depth
// of the server's stream, and of SDL's buffers.
OpenedSink OpenAudioSink(const pc::MachineSettings& settings, std::size_t buffer_frames, AudioSink::Fill fill);

// The frames of one SDL buffer for a depth of `latency_ms`.
std::size_t SdlBufferFrames(std::uint32_t rate_hz, std::uint32_t latency_ms);

}  // namespace host
