#pragma once
// The sound card through SDL2: the default output device with whatever driver SDL finds
// (PulseAudio, PipeWire, ALSA, ...). SDL's audio thread asks for each buffer; the frame source
// fills it in mono float and this sink converts to the format and channels the device took.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "platform/host/sound/audio_sink.h"

namespace host {

// Sample formats a device may take, in this machine's byte order.
enum class DeviceSampleFormat { kF32, kS32, kS16, kU16, kS8, kU8 };
std::size_t SampleBytes(DeviceSampleFormat format);

// Writes mono frames as frames of `channels` samples in `format` to `out`: the first two
// channels (left and right of any layout) carry the sound, further ones silence. Values beyond
// -1..1 are clipped.
void WriteDeviceFrames(std::span<const float> mono, DeviceSampleFormat format, int channels, std::uint8_t* out);

// Fill is called on SDL's audio thread.
class SdlSink : public AudioSink {
 public:
  // Opens the default device, paused, asking for `buffer_frames` frames a callback. SDL is
  // kept from printing (its log and the ALSA library's error messages go nowhere), so a
  // missing sound card leaves standard error clean. On failure returns nullptr and one line
  // of SDL's reason in *reason.
  static std::unique_ptr<SdlSink> Open(std::uint32_t rate_hz,
                                       std::size_t buffer_frames,
                                       Fill fill,
                                       std::string* reason);
  ~SdlSink() override;  // Stop()
  SdlSink(const SdlSink&) = delete;
  SdlSink& operator=(const SdlSink&) = delete;

  void Start() override;  // the callbacks begin
  // Closes the device (SDL waits for a callback in progress) and the subsystem.
  void Stop() override;
  AudioSinkKind kind() const override { return AudioSinkKind::kSdl; }
  std::string Describe() const override { return "sdl (" + driver_ + ")"; }
  // The device went away while playing (a sound server that ended): SDL goes on asking for
  // frames at the device's pace, which nobody hears. Known once Stop has looked; any thread.
  std::string Problem() const override;
  const std::string& driver() const { return driver_; }  // "pulseaudio", "alsa", ...

  // SDL's callback (an SDL_AudioCallback).
  static void Callback(void* self, std::uint8_t* stream, int length_bytes);

 private:
  SdlSink() = default;
  void FillDevice(std::uint8_t* stream, std::size_t length_bytes);

  Fill fill_;
  std::uint32_t device_ = 0;  // SDL_AudioDeviceID
  DeviceSampleFormat format_ = DeviceSampleFormat::kF32;
  int device_channels_ = 1;
  std::vector<float> mono_;  // one callback's frames; touched only by SDL's audio thread
  std::string driver_;
  bool started_ = false;
  mutable std::mutex lost_mutex_;
  std::string lost_;              // guarded by lost_mutex_: why the device went, once Stop has seen it
  void* alsa_library_ = nullptr;  // held while SDL runs so that the quiet error handler stays
};

}  // namespace host
