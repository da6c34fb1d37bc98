/*
 * Opens the sound output a run's settings ask for and hands it back with whatever there is to say
 * about a failure. The sink's Fill callback supplies the frames. Paths that end without a sink, a
 * failed open included, meet at the bottom in a NullSink, so the caller gets an object to drive
 * either way.
 */
#include "platform/host/audio_sink.h"

#include "platform/host/null_sink.h"
#include "platform/host/sdl_sink.h"
#include "platform/host/wav_sink.h"

namespace host {

namespace {
constexpr std::size_t kUnheardBuffers = 4;  // buffers a sink nobody hears asks for at a time
}  // namespace

OpenedSink OpenAudioSink(const pc::MachineSettings& settings, std::size_t buffer_frames, AudioSink::Fill fill) {
  OpenedSink opened;
  const std::size_t unheard_frames = kUnheardBuffers * buffer_frames;
  switch (settings.audio) {
    case pc::AudioChoice::kWav: {
      std::string error;
      opened.sink = WavSink::Open(settings.wav_path, settings.rate_hz, unheard_frames, fill, &error);
      if (!opened.sink) {
        opened.problem = "audio: " + error;
        opened.failed = true;
      }
      break;
    }
    case pc::AudioChoice::kAuto:
    case pc::AudioChoice::kSdl: {
      if (settings.clock == pc::ClockMode::kFast) break;  // nothing to hear at that speed
      std::string reason;
      opened.sink = SdlSink::Open(settings.rate_hz, buffer_frames, fill, &reason);
      if (!opened.sink) {
        opened.problem = "no sound device (SDL: " + reason + ")";
        // With kAuto the problem text is still set, but report stays as it was.
        opened.report = settings.audio == pc::AudioChoice::kSdl;
      }
      break;
    }
    case pc::AudioChoice::kNull:
      break;
  }
  // The cases above pass fill without std::move because this fallback may still need it.
  if (!opened.sink) opened.sink = std::make_unique<NullSink>(settings.rate_hz, unheard_frames, std::move(fill));
  return opened;
}

}  // namespace host
