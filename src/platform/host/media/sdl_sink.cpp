/*
 * Plays mono float audio through an SDL callback device. Open quiets the libraries' messages,
 * starts SDL's audio subsystem and opens the device, which stays paused until Start. From then on
 * SDL's thread enters through Callback, and FillDevice pulls mono frames from fill_ and converts
 * them to the format and channel count that Open settled on. Stop ends the callbacks before the
 * sink's buffers go away. Without SDL2, Open only reports a reason, while the conversion code is
 * still built.
 */
#include "platform/host/media/sdl_sink.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/host/sound/wav_writer.h"

#ifdef VOXTANE_HAVE_SDL2
#include <SDL.h>
#include <dlfcn.h>
#endif

namespace host {

#ifdef VOXTANE_HAVE_SDL2
namespace {

void QuietSdlLog(void*, int, SDL_LogPriority, const char*) {}

// ALSA reports a missing card with a dozen "ALSA lib ..." lines on standard error unless the
// program installs its own error handler; SDL does not, so we do, through the library SDL uses.
using AlsaErrorHandler = void (*)(const char* file, int line, const char* function, int error, const char* format, ...);
void QuietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// The loader keeps one copy of a library per process, so a handler set through this handle also
// serves SDL's use of it. The caller owns the handle, which is null where the library is absent.
void* QuietAlsa() {
  void* library = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
  if (!library) return nullptr;
  using SetHandler = int (*)(AlsaErrorHandler);
  if (auto set = reinterpret_cast<SetHandler>(::dlsym(library, "snd_lib_error_set_handler"))) set(QuietAlsaError);
  return library;
}

std::string OneLine(const char* text) {
  std::string line = text && *text ? text : "unknown error";
  std::replace(line.begin(), line.end(), '\n', ' ');
  return line;
}

}  // namespace

std::unique_ptr<SdlSink> SdlSink::Open(std::uint32_t rate_hz,
                                       std::size_t buffer_frames,
                                       Fill fill,
                                       std::string* reason) {
  std::unique_ptr<SdlSink> sink(new SdlSink());
  sink->fill_ = std::move(fill);
  // Both silencers go in before SDL_InitSubSystem, which may already probe devices and print.
  SDL_LogSetOutputFunction(QuietSdlLog, nullptr);
  sink->alsa_library_ = QuietAlsa();
  if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
    *reason = OneLine(SDL_GetError());
    if (sink->alsa_library_) ::dlclose(sink->alsa_library_);
    // Cleared because the sink's destructor runs on this return and would close the handle a
    // second time.
    sink->alsa_library_ = nullptr;
    return nullptr;
  }
  sink->driver_ = SDL_GetCurrentAudioDriver() ? SDL_GetCurrentAudioDriver() : "";

  SDL_AudioSpec wanted{};
  wanted.freq = static_cast<int>(rate_hz);
  wanted.format = AUDIO_F32SYS;
  wanted.channels = 1;
  wanted.samples = static_cast<Uint16>(buffer_frames);
  wanted.callback = &SdlSink::Callback;
  // SDL keeps this raw pointer; the sink lives on the heap, so moving the unique_ptr does not
  // change its address.
  wanted.userdata = sink.get();
  // The rate and the buffer size stay ours (SDL resamples and rebuffers if the device differs);
  // the sample format and channel count may be the device's own, which we convert cheaply.
  SDL_AudioSpec obtained{};
  SDL_AudioDeviceID device = SDL_OpenAudioDevice(
      nullptr, 0, &wanted, &obtained, SDL_AUDIO_ALLOW_FORMAT_CHANGE | SDL_AUDIO_ALLOW_CHANNELS_CHANGE);
  // The device formats we write ourselves.
  static constexpr std::pair<SDL_AudioFormat, DeviceSampleFormat> kKnownFormats[] = {
      {AUDIO_F32SYS, DeviceSampleFormat::kF32},
      {AUDIO_S32SYS, DeviceSampleFormat::kS32},
      {AUDIO_S16SYS, DeviceSampleFormat::kS16},
      {AUDIO_U16SYS, DeviceSampleFormat::kU16},
      {AUDIO_S8, DeviceSampleFormat::kS8},
      {AUDIO_U8, DeviceSampleFormat::kU8}};
  auto known_format = [&] {
    for (const auto& [sdl, ours] : kKnownFormats) {
      if (obtained.format == sdl) {
        sink->format_ = ours;
        return true;
      }
    }
    return false;
  };
  if (device != 0 && (!known_format() || obtained.channels == 0)) {
    // A byte order we do not write: let SDL convert from our float mono instead.
    SDL_CloseAudioDevice(device);
    device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    // Set again because known_format may have stored another format before the zero channel count
    // led here. With no changes allowed, SDL takes exactly the wanted float mono.
    sink->format_ = DeviceSampleFormat::kF32;
    obtained.channels = 1;
  }
  if (device == 0) {
    *reason = OneLine(SDL_GetError());
    // Done by hand, since device_ is still 0 and the destructor's Stop would return without
    // balancing the init.
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (sink->alsa_library_) ::dlclose(sink->alsa_library_);
    sink->alsa_library_ = nullptr;
    return nullptr;
  }
  // From here a nonzero device_ tells Stop that both the device and the subsystem are its to
  // close.
  sink->device_ = device;
  sink->device_channels_ = obtained.channels;
  // Sized before Start, so the audio callback has its scratch buffer ready and does not allocate
  // it.
  sink->mono_.assign(obtained.samples ? obtained.samples : buffer_frames, 0.0f);
  return sink;
}

SdlSink::~SdlSink() {
  Stop();
  if (alsa_library_) ::dlclose(alsa_library_);
}

void SdlSink::Start() {
  if (device_ == 0) return;
  SDL_PauseAudioDevice(device_, 0);
  started_ = true;
}

std::string SdlSink::Problem() const {
  std::lock_guard lock(lost_mutex_);
  return lost_;
}

void SdlSink::Stop() {
  if (device_ == 0) return;
  {
    std::lock_guard lock(lost_mutex_);
    // The status has to be read before the close below, after which a stopped device would say
    // nothing about a loss.
    if (started_ && SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED)
      lost_ = "the sound device went away (SDL: " + driver_ + "); playing silently";
  }
  // SDL waits for a running callback to finish here, so none touches the sink afterwards. Zeroing
  // device_ makes a second Stop, such as the destructor's, return at once.
  SDL_CloseAudioDevice(device_);
  SDL_QuitSubSystem(SDL_INIT_AUDIO);
  device_ = 0;
}

void SdlSink::Callback(void* self, std::uint8_t* stream, int length_bytes) {
  static_cast<SdlSink*>(self)->FillDevice(stream, length_bytes > 0 ? static_cast<std::size_t>(length_bytes) : 0);
}

#else  // built without SDL2: the device never opens, and the audio output plays silently

std::unique_ptr<SdlSink> SdlSink::Open(std::uint32_t, std::size_t, Fill, std::string* reason) {
  *reason = "built without SDL2";
  return nullptr;
}
SdlSink::~SdlSink() = default;
void SdlSink::Start() {}
void SdlSink::Stop() {}
std::string SdlSink::Problem() const { return {}; }
void SdlSink::Callback(void* self, std::uint8_t* stream, int length_bytes) {
  static_cast<SdlSink*>(self)->FillDevice(stream, length_bytes > 0 ? static_cast<std::size_t>(length_bytes) : 0);
}

#endif

std::size_t SampleBytes(DeviceSampleFormat format) {
  switch (format) {
    case DeviceSampleFormat::kF32:
    case DeviceSampleFormat::kS32:
      return 4;
    case DeviceSampleFormat::kS16:
    case DeviceSampleFormat::kU16:
      return 2;
    case DeviceSampleFormat::kS8:
    case DeviceSampleFormat::kU8:
      break;
  }
  return 1;
}

// `out` must hold mono.size() * channels * SampleBytes(format) bytes. The first two channels carry
// the sound and the rest get silence: a 6-channel kS16 frame is 12 bytes, 4 of sound and 8 of
// silence.
void WriteDeviceFrames(std::span<const float> mono, DeviceSampleFormat format, int channels, std::uint8_t* out) {
  const std::size_t sample_bytes = SampleBytes(format);
  const int voiced = std::min(channels, 2);
  for (const float frame : mono) {
    // NaN is caught first because clamp would let it through, and rounding it to an integer has no
    // defined result.
    const float value = std::isnan(frame) ? 0.0f : std::clamp(frame, -1.0f, 1.0f);
    for (int c = 0; c < channels; ++c, out += sample_bytes) {
      const float v = c < voiced ? value : 0.0f;
      switch (format) {
        case DeviceSampleFormat::kF32:
          std::memcpy(out, &v, 4);
          break;
        case DeviceSampleFormat::kS32: {
          // Computed in double: a float would round 2147483647 up to 2147483648, and full scale
          // would overflow the 32-bit sample.
          const auto s = static_cast<std::int32_t>(std::lround(static_cast<double>(v) * 2147483647.0));
          std::memcpy(out, &s, 4);
          break;
        }
        case DeviceSampleFormat::kS16: {
          const std::int16_t s = FloatToPcm16(v);
          std::memcpy(out, &s, 2);
          break;
        }
        case DeviceSampleFormat::kU16: {
          // The sum is made in int and moves -32768..32767 to 0..65535, with silence at 32768.
          const auto s = static_cast<std::uint16_t>(FloatToPcm16(v) + 32768);
          std::memcpy(out, &s, 2);
          break;
        }
        case DeviceSampleFormat::kS8:
          *out = static_cast<std::uint8_t>(static_cast<std::int8_t>(std::lround(v * 127.0f)));
          break;
        // Silence is 128; -1.0 gives 1 and 1.0 gives 255, so the byte never wraps.
        case DeviceSampleFormat::kU8:
          *out = static_cast<std::uint8_t>(std::lround(v * 127.0f) + 128);
          break;
      }
    }
  }
}

void SdlSink::FillDevice(std::uint8_t* stream, std::size_t length_bytes) {
  const std::size_t frame_bytes = SampleBytes(format_) * static_cast<std::size_t>(device_channels_);
  // An empty scratch buffer would keep the loop below from advancing, and a zero frame size would
  // divide by zero, so both give silence.
  if (mono_.empty() || frame_bytes == 0) {
    std::memset(stream, 0, length_bytes);
    return;
  }
  std::size_t frames_left = length_bytes / frame_bytes;
  // Bytes that do not make up a whole frame are zeroed: with 4-byte frames, 1027 bytes are 256
  // frames and 3 bytes of silence.
  std::memset(stream + frames_left * frame_bytes, 0, length_bytes - frames_left * frame_bytes);
  // SDL may ask for more than the scratch buffer holds: with 512 frames in mono_, a request for
  // 1200 is filled as 512, 512 and 176.
  while (frames_left > 0) {
    const std::size_t count = std::min(frames_left, mono_.size());
    const std::span<float> frames(mono_.data(), count);
    fill_(frames);
    WriteDeviceFrames(frames, format_, device_channels_, stream);
    stream += count * frame_bytes;
    frames_left -= count;
  }
}

}  // namespace host
