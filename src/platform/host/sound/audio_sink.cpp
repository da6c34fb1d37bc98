#include "platform/host/sound/audio_sink.h"

#include "platform/host/launch/media_module.h"
#include "platform/host/sound/null_sink.h"
#include "platform/host/sound/wav_sink.h"

namespace host {

namespace {
constexpr std::size_t kUnheardBuffers = 4;  // buffers a sink nobody hears asks for at a time
// The null sink's: each request is a wake-up (tens of microseconds in a container), and with
// nothing to hear only the screen shows how far time has got, a few frames a second.
constexpr std::size_t kNullBuffers = 16;
constexpr std::size_t kMinSdlFrames = 64;
constexpr std::size_t kMaxSdlFrames = 8192;
}  // namespace

std::size_t SdlBufferFrames(std::uint32_t rate_hz, std::uint32_t latency_ms) {
  // SDL's backends keep about two of its buffers queued: half the depth each, a power of two.
  const std::uint64_t half_depth = std::uint64_t{rate_hz} * latency_ms / 2000;
  std::size_t frames = kMinSdlFrames;
  while (frames * 2 <= half_depth && frames < kMaxSdlFrames) frames *= 2;
  return frames;
}

OpenedSink OpenAudioSink(const pc::MachineSettings& settings, std::size_t buffer_frames, AudioSink::Fill fill) {
  OpenedSink opened;
  const std::size_t unheard_frames = kUnheardBuffers * buffer_frames;
  switch (settings.audio) {
    case pc::AudioChoice::kWav: {
      std::string error;
      opened.sink =
          WavSink::Open(settings.wav_path, settings.rate_hz, unheard_frames, fill, &error, settings.wav_append);
      if (!opened.sink) {
        opened.problem = "audio: " + error;
        opened.failed = true;
      }
      break;
    }
    case pc::AudioChoice::kAuto:
    case pc::AudioChoice::kPulse:
    case pc::AudioChoice::kSdl: {
      if (settings.clock == pc::ClockMode::kFast) break;  // nothing to hear at that speed
      std::string reason, pulse_reason;
      const MediaModule* media = LoadMediaModule(&reason);
      if (!media) {
        opened.problem = "no sound server or device (" + reason + ")";
        opened.report = true;
        break;
      }
      if (settings.audio != pc::AudioChoice::kSdl) {
        opened.sink = media->open_pulse_sink(settings.rate_hz, settings.latency_ms, fill, &pulse_reason);
        if (opened.sink || settings.audio == pc::AudioChoice::kPulse) {
          if (!opened.sink) {
            opened.problem = "no sound server (PulseAudio: " + pulse_reason + ")";
            opened.report = true;
          }
          break;
        }
      }
      opened.sink =
          media->open_sdl_sink(settings.rate_hz, SdlBufferFrames(settings.rate_hz, settings.latency_ms), fill, &reason);
      if (!opened.sink) {
        // Said also when the choice was automatic: whoever started a player expects to hear it.
        opened.problem = settings.audio == pc::AudioChoice::kSdl ? "no sound device (SDL: " + reason + ")"
                                                                 : "no sound server (PulseAudio: " + pulse_reason +
                                                                       ") and no sound device (SDL: " + reason + ")";
        opened.report = true;
      }
      break;
    }
    case pc::AudioChoice::kNull:
      break;
  }
  if (!opened.sink)
    opened.sink = std::make_unique<NullSink>(settings.rate_hz, kNullBuffers * buffer_frames, std::move(fill));
  return opened;
}

}  // namespace host
