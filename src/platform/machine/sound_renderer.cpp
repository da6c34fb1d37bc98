#include "platform/machine/sound_renderer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numbers>
#include <type_traits>

namespace pc {
namespace {

constexpr std::uint64_t kClockHz = kPitClockHz;

// 15 Hz: well below anything an 8-bit player or a 2-inch speaker reproduces, yet an offset
// (a DAC left at 00h, the cone held out) fades within a few tenths of a second.
constexpr double kDcBlockerHz = 15.0;
// Speaker: a gentle first-order roll-off at 10 kHz, like the cone and the case; at 48 kHz the
// pulse carrier loses 2 dB at 8007 Hz (loading) and 8 dB at 15909 Hz (playing), so it stays
// audible as the whine of the real thing, while the audio band below 5 kHz is untouched.
constexpr double kSpeakerLowPassHz = 10000.0;
// DAC: a second-order Butterworth at 14 kHz rounds the zero-order-hold steps; 11025 Hz
// material (up to 5.5 kHz) loses nothing audible and even 11 kHz content under 1 dB.
constexpr double kDacLowPassHz = 14000.0;
constexpr double kButterworthQ = std::numbers::sqrt2 / 2.0;
constexpr double kChannelHeadroom = 0.9;  // one channel at its worst reaches this much of full scale
// State below this is flushed to zero: far under 16-bit resolution, and it keeps the filters
// out of subnormal arithmetic and lets a silent channel be skipped.
constexpr double kTiny = 1e-15;

// Mix weights. The speaker's audio is the average of a 0/1 pulse and spans at most the
// 0..1 range, half the -1..1 range of a DAC: weight 2 gives both a like loudness.
// Half the span of the kind's levels: the speaker 0..1, a DAC -1..127/128 (taken as -1..1).

// The same as std::clamp to -1..1 for every value (NaN and -0 included), without a branch.
float Clamp(float frame) { return std::min(std::max(frame, -1.0f), 1.0f); }

[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "renderer: %s\n", what);
  std::abort();
}

}  // namespace

std::size_t IntegrateLevels(float base_level,
                            std::span<const LevelChange> changes,
                            FramePosition start,
                            std::uint32_t rate_hz,
                            std::span<float> frames) {
  LevelIntegrator levels(base_level, changes, start, rate_hz, frames.size());
  for (float& frame : frames) frame = levels.Next();
  return levels.used();
}

SoundRenderer::SoundRenderer(std::uint32_t rate_hz, std::uint64_t start_clocks)
    : rate_hz_(rate_hz), position_{start_clocks, 0} {
  if (rate_hz == 0 || rate_hz > kMaxRateHz) Fail("output rate out of range");
}

int SoundRenderer::AddChannel(OutputKind kind, LevelTrack* track) {
  if (track == nullptr) Fail("channel without a level track");
  Channel channel{kind, track, MakeStage(kind), 0.0f};
  // The output stage starts as if the current level had always been there: no click.
  channel.stage.hp_last_in = track->base_level();
  channels_.push_back(channel);
  ShareGains();
  return static_cast<int>(channels_.size() - 1);
}

float SoundRenderer::gain(int channel) const {
  if (channel < 0 || static_cast<std::size_t>(channel) >= channels_.size()) return 0.0f;
  return channels_[static_cast<std::size_t>(channel)].gain;
}

SoundRenderer::OutputStage SoundRenderer::MakeStage(OutputKind kind) const {
  const double rate = static_cast<double>(rate_hz_);
  OutputStage stage;
  stage.hp_coefficient = 1.0 / (1.0 + 2.0 * std::numbers::pi * kDcBlockerHz / rate);
  // Bilinear transform with pre-warping; a cut-off above 0.45 of the rate (a low output rate)
  // is pulled down below the Nyquist frequency.
  const double cutoff = std::min(kind == OutputKind::kSpeaker ? kSpeakerLowPassHz : kDacLowPassHz, 0.45 * rate);
  const double k = std::tan(std::numbers::pi * cutoff / rate);
  if (kind == OutputKind::kSpeaker) {
    stage.b0 = stage.b1 = k / (1.0 + k);
    stage.a1 = (k - 1.0) / (k + 1.0);
  } else {
    const double norm = 1.0 / (1.0 + k / kButterworthQ + k * k);
    stage.b0 = k * k * norm;
    stage.b1 = 2.0 * stage.b0;
    stage.b2 = stage.b0;
    stage.a1 = 2.0 * (k * k - 1.0) * norm;
    stage.a2 = (1.0 - k / kButterworthQ + k * k) * norm;
  }
  return stage;
}

void SoundRenderer::ShareGains() {
  // The program plays through one device at a time and the DC blocker silences the others, so
  // each channel may use nearly the whole range on its own: a full swing of its levels reaches
  // 0.9 of full scale. Filter overshoot, and several devices at once, are clipped in Render.
  for (Channel& channel : channels_) {
    // A DAC swings -1..1, the speaker cone 0..1 with its pulse carrier on top of the audio:
    // the same gain makes the two about as loud and keeps the carrier clear of clipping.
    channel.gain = static_cast<float>(kChannelHeadroom);
  }
}

void SoundRenderer::OutputStage::FlushTiny() {
  if (std::fabs(hp_last_out) < kTiny) hp_last_out = 0.0;
  if (std::fabs(s1) < kTiny) s1 = 0.0;
  if (std::fabs(s2) < kTiny) s2 = 0.0;
}

std::uint64_t SoundRenderer::WindowEnd(std::size_t frames) const {
  const std::uint64_t units = position_.fraction + static_cast<std::uint64_t>(frames) * kClockHz;
  return position_.clocks + units / rate_hz_ + (units % rate_hz_ != 0 ? 1 : 0);
}

std::size_t SoundRenderer::FramesUntil(std::uint64_t time_clocks) const {
  if (time_clocks <= position_.clocks) return 0;
  // Beyond about 10 days the count saturates; nobody renders that much in one window.
  const std::uint64_t clocks = std::min<std::uint64_t>(time_clocks - position_.clocks, std::uint64_t{1} << 40);
  const std::uint64_t units = clocks * rate_hz_;
  if (units < position_.fraction) return 0;
  return static_cast<std::size_t>((units - position_.fraction) / kClockHz);
}

void SoundRenderer::Render(std::span<float> frames) {
  const std::size_t count = frames.size();
  if (count == 0) return;
  const std::uint64_t end_clocks = WindowEnd(count);

  // Channels that are settled and silent add nothing. Usually one device plays: its pass
  // writes the frames, clamped, at once; with more, each adds to the sum, clamped at the end.
  // Either way every frame is the same sum of the same values (0 plus the first channel's).
  std::size_t audible = 0;
  for (Channel& channel : channels_) {
    const std::span<const LevelChange> pending = channel.track->pending();
    const bool unchanged = pending.empty() || pending.front().time_clocks >= end_clocks;
    channel.silent = unchanged && channel.stage.AtRest(channel.track->base_level());
    if (channel.silent) {
      channel.track->Consume(0, end_clocks);  // nothing to add
    } else {
      ++audible;
    }
  }
  if (audible != 1) std::fill(frames.begin(), frames.end(), 0.0f);

  for (Channel& channel : channels_) {
    if (channel.silent) continue;
    LevelTrack& track = *channel.track;
    LevelIntegrator levels(track.base_level(), track.pending(), position_, rate_hz_, count);
    OutputStage stage = channel.stage;  // a local copy keeps the state in registers
    const double gain = channel.gain;
    auto render = [&]<bool kSecondOrder>(std::bool_constant<kSecondOrder>) {
      if (audible == 1) {
        for (float& frame : frames)
          frame = Clamp(0.0f + static_cast<float>(gain * stage.Step<kSecondOrder>(levels.Next())));
      } else {
        for (float& frame : frames) frame += static_cast<float>(gain * stage.Step<kSecondOrder>(levels.Next()));
      }
    };
    if (channel.kind == OutputKind::kSpeaker) {
      render(std::false_type{});
    } else {
      render(std::true_type{});
    }
    track.Consume(levels.used(), end_clocks);
    stage.FlushTiny();
    channel.stage = stage;
  }

  if (audible > 1) {
    for (float& frame : frames) frame = Clamp(frame);
  }
  MoveOn(count);
}

void SoundRenderer::Skip(std::size_t count) {
  if (count == 0) return;
  const std::uint64_t end_clocks = WindowEnd(count);
  for (Channel& channel : channels_) {
    LevelTrack& track = *channel.track;
    const std::span<const LevelChange> pending = track.pending();
    std::size_t used = 0;
    while (used < pending.size() && pending[used].time_clocks < end_clocks) ++used;
    track.Consume(used, end_clocks);
  }
  MoveOn(count);
}

void SoundRenderer::MoveOn(std::size_t count) {
  const std::uint64_t units = position_.fraction + static_cast<std::uint64_t>(count) * kClockHz;
  position_.clocks += units / rate_hz_;
  position_.fraction = static_cast<std::uint32_t>(units % rate_hz_);
}

}  // namespace pc
