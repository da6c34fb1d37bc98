// bench_renderer [seconds]: how many times faster than real time the renderer turns level
// changes into frames, for one DAC channel fed 16000 changes a second (an 8-bit sample played
// at a 16 kHz timer rate) and for the default machine with the speaker playing.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "platform/machine/level_track.h"
#include "platform/machine/sound_renderer.h"

namespace {

constexpr std::uint32_t kRateHz = 48000;
constexpr std::size_t kBufferFrames = 512;

struct Source {
  std::size_t track_index;
  std::uint32_t tick_hz;  // one device write per tick
  bool speaker;           // a pulse per tick (two changes) instead of a DAC byte
  std::uint64_t ticks = 0;
  std::uint32_t noise = 12345;
  std::uint32_t last_byte = 128;

  std::uint64_t TickTime(std::uint64_t tick) const { return tick * pc::kPitClockHz / tick_hz; }

  // Appends every change before `end`, as the machine would before the renderer runs.
  void Feed(pc::LevelTrack& track, std::uint64_t end) {
    for (; TickTime(ticks) < end; ++ticks) {
      noise = noise * 1664525u + 1013904223u;
      std::uint32_t byte = noise >> 24;
      if (byte == last_byte) byte ^= 1;  // every tick a change
      last_byte = byte;
      const std::uint64_t at = TickTime(ticks);
      if (speaker) {
        track.Change(at, 0.0f);  // the count runs for 1..64 clocks, then the cone moves out
        track.Change(at + 1 + byte / 4, 1.0f);
      } else {
        track.Change(at, (static_cast<float>(byte) - 128.0f) / 128.0f);
      }
    }
  }
};

void Run(const char* name, const std::vector<pc::OutputKind>& kinds, std::vector<Source> sources, double seconds) {
  std::vector<pc::LevelTrack> tracks(kinds.size());
  pc::SoundRenderer renderer(kRateHz);
  for (std::size_t i = 0; i < kinds.size(); ++i) renderer.AddChannel(kinds[i], &tracks[i]);

  std::vector<float> buffer(kBufferFrames);
  const std::size_t buffers = static_cast<std::size_t>(seconds * kRateHz / kBufferFrames);
  std::chrono::steady_clock::duration render_time{};
  std::uint64_t changes = 0;
  double checksum = 0.0;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t b = 0; b < buffers; ++b) {
    const std::uint64_t end = renderer.WindowEnd(kBufferFrames);
    for (Source& source : sources) {
      pc::LevelTrack& track = tracks[source.track_index];
      const std::size_t before = track.pending_count();
      source.Feed(track, end);
      changes += track.pending_count() - before;
    }
    const auto render_start = std::chrono::steady_clock::now();
    renderer.Render(buffer);
    render_time += std::chrono::steady_clock::now() - render_start;
    checksum += buffer[b % kBufferFrames];
  }
  const double total_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double render_s = std::chrono::duration<double>(render_time).count();
  const double audio_s = static_cast<double>(buffers * kBufferFrames) / kRateHz;
  std::printf(
      "%s: %.0f s of audio in %zu-frame buffers, %.0f changes/s\n", name, audio_s, kBufferFrames, static_cast<double>(changes) / audio_s);
  std::printf("  render only:      %8.0fx real time (%.1f ns per frame)\n",
              audio_s / render_s,
              render_s * 1e9 / (audio_s * kRateHz));
  std::printf("  with the changes: %8.0fx real time   (checksum %.3f)\n", audio_s / total_s, checksum);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 600.0;
  if (seconds <= 0.0) {
    std::fprintf(stderr, "usage: bench_renderer [seconds of audio]\n");
    return 2;
  }
  Run("one DAC channel, a byte at 16000 Hz", {pc::OutputKind::kDac}, {Source{0, 16000, false}}, seconds);
  Run("default machine, the speaker pulsing at 15909 Hz, COVOX, DAC card and Sound Blaster idle",
      {pc::OutputKind::kSpeaker, pc::OutputKind::kDac, pc::OutputKind::kDac, pc::OutputKind::kDac},
      {Source{0, 15909, true}},
      seconds);
  return 0;
}
