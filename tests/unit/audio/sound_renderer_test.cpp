#include "platform/machine/sound_renderer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

namespace pc {
namespace {

constexpr std::uint64_t kClockHz = kPitClockHz;
// 1193180 / 20: a frame is exactly 20 clocks, so changes can sit on frame boundaries.
constexpr std::uint32_t kWholeClockRateHz = 59659;

// Exact clock of frame k's start at `rate`, rounded up.
std::uint64_t FrameStartCeil(std::uint64_t k, std::uint32_t rate) { return (k * kClockHz + rate - 1) / rate; }

TEST(IntegrateLevels, FivePulseClocksInEveryFrameCountFiveOf24_858) {
  constexpr std::uint32_t kRate = 48000;
  constexpr std::size_t kFrames = 480;
  std::vector<LevelChange> changes;
  for (std::uint64_t k = 0; k < kFrames; ++k) {
    const std::uint64_t on = FrameStartCeil(k, kRate) + 3;
    changes.push_back({on, 1.0f});
    changes.push_back({on + 5, 0.0f});
  }
  std::vector<float> frames(kFrames);
  EXPECT_EQ(IntegrateLevels(0.0f, changes, FramePosition{}, kRate, frames), changes.size());
  const float expected = static_cast<float>(5.0 * kRate / kClockHz);
  for (std::size_t k = 0; k < kFrames; ++k) ASSERT_EQ(frames[k], expected) << "frame " << k;
}

TEST(IntegrateLevels, PartialFramesWindowEdgesAndChangesOutsideTheWindow) {
  constexpr std::uint32_t kRate = 48000;  // a frame is 24.8579 clocks
  const double frame_clocks = static_cast<double>(kClockHz) / kRate;
  // The window starts 0.5 clock after clock 1000 (fraction 24000 of 48000).
  const FramePosition start{1000, 24000};
  const std::vector<LevelChange> changes = {
      {900, 0.5f},    // before the window: holds from its start
      {1010, 1.0f},   // 9.5 clocks into frame 0
      {1030, -1.0f},  // 4.64 clocks into frame 1
      {1100, 0.0f},   // past the 3-frame window (which ends at 1075.07)
  };
  std::vector<float> frames(3);
  EXPECT_EQ(IntegrateLevels(0.25f, changes, start, kRate, frames), 3u);
  EXPECT_NEAR(frames[0], (0.5 * 9.5 + 1.0 * (frame_clocks - 9.5)) / frame_clocks, 1e-6);
  const double into_frame1 = 1030 - (1000.5 + frame_clocks);
  EXPECT_NEAR(frames[1], (into_frame1 - (frame_clocks - into_frame1)) / frame_clocks, 1e-6);
  EXPECT_EQ(frames[2], -1.0f);
}

TEST(IntegrateLevels, RandomChangesKeepTheIntegralExactly) {
  // Whatever the changes, the frames add up to the integral of the level over the window.
  std::mt19937 random(7);
  for (std::uint32_t rate : {48000u, 44100u, 11025u}) {
    constexpr std::size_t kFrames = 1000;
    const std::uint64_t window_clocks = kFrames * kClockHz / rate;  // whole clocks inside
    std::vector<LevelChange> changes;
    std::uint64_t t = 0;
    while (true) {
      t += 1 + random() % 40;
      if (t >= window_clocks) break;
      changes.push_back({t, static_cast<float>(static_cast<int>(random() % 256) - 128) / 128.0f});
    }
    changes.push_back({window_clocks, 0.0f});  // silence for the fractional tail
    std::vector<float> frames(kFrames);
    EXPECT_EQ(IntegrateLevels(0.0f, changes, FramePosition{}, rate, frames), changes.size());
    double expected = 0.0;  // in level x clocks
    for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
      expected += changes[i].level * static_cast<double>(changes[i + 1].time_clocks - changes[i].time_clocks);
    }
    double rendered = 0.0;
    for (float f : frames) rendered += f;
    EXPECT_NEAR(rendered * kClockHz / rate, expected, 1e-3) << "rate " << rate;
  }
}

TEST(SoundRenderer, FrameClockDoesNotDrift) {
  for (std::uint32_t rate : {48000u, 44100u, 22050u, 11025u, 8000u, 96000u}) {
    constexpr std::uint64_t kWindows = 1000000;
    SoundRenderer one_by_one(rate);
    LevelTrack track;
    one_by_one.AddChannel(OutputKind::kDac, &track);
    float frame[1];
    for (std::uint64_t i = 0; i < kWindows; ++i) one_by_one.Render(frame);
    const SoundRenderer fresh(rate);
    const std::uint64_t exact_end = (kWindows * kClockHz + rate - 1) / rate;
    EXPECT_EQ(fresh.WindowEnd(kWindows), exact_end) << "rate " << rate;
    EXPECT_EQ(one_by_one.WindowEnd(0), exact_end) << "rate " << rate;
    EXPECT_EQ(one_by_one.position().clocks, kWindows * kClockHz / rate);
    EXPECT_EQ(one_by_one.position().fraction, kWindows * kClockHz % rate);
    EXPECT_EQ(one_by_one.WindowEnd(12345), fresh.WindowEnd(kWindows + 12345));
  }
}

TEST(SoundRenderer, FramesUntilAndWindowEndAgree) {
  SoundRenderer renderer(44100, 5000);
  std::vector<float> frames(777);
  renderer.Render(frames);
  for (std::uint64_t t : {0ull, 5000ull, 26034ull, 26060ull, 100000ull, 123456789ull}) {
    const std::size_t n = renderer.FramesUntil(t);
    if (t < renderer.WindowEnd(1)) {
      EXPECT_EQ(n, 0u) << t;
    } else {
      EXPECT_LE(renderer.WindowEnd(n), t) << t;
    }
    EXPECT_GT(renderer.WindowEnd(n + 1), t) << t;
  }
}

// Feeds a DAC-style square of `hz` at +-`amplitude` into the track, ahead of the renderer.
void SquareWave(LevelTrack& track, double hz, float amplitude, double seconds) {
  const std::uint64_t half_periods = static_cast<std::uint64_t>(seconds * hz * 2);
  for (std::uint64_t i = 0; i <= half_periods; ++i) {
    track.Change(static_cast<std::uint64_t>(std::llround(static_cast<double>(i * kClockHz) / (2.0 * hz))), (i & 1) ? -amplitude : amplitude);
  }
}

std::vector<float> RenderSeconds(SoundRenderer& renderer, double seconds, std::size_t window = 480) {
  std::vector<float> out(static_cast<std::size_t>(seconds * renderer.rate_hz()));
  for (std::size_t at = 0; at < out.size(); at += window) {
    renderer.Render(std::span<float>(out).subspan(at, std::min(window, out.size() - at)));
  }
  return out;
}

// Amplitude of the component at `hz` (Goertzel over the whole span).
double AmplitudeAt(std::span<const float> signal, double hz, std::uint32_t rate) {
  const double w = 2.0 * std::numbers::pi * hz / rate;
  double re = 0.0, im = 0.0;
  for (std::size_t n = 0; n < signal.size(); ++n) {
    re += signal[n] * std::cos(w * static_cast<double>(n));
    im -= signal[n] * std::sin(w * static_cast<double>(n));
  }
  return 2.0 * std::hypot(re, im) / static_cast<double>(signal.size());
}

TEST(SoundRenderer, DacSquareComesOutAtItsFrequencyAndLevel) {
  constexpr std::uint32_t kRate = 48000;
  SoundRenderer renderer(kRate);
  LevelTrack track(0.0f);
  const int channel = renderer.AddChannel(OutputKind::kDac, &track);
  SquareWave(track, 1000.0, 0.5f, 1.0);
  const std::vector<float> out = RenderSeconds(renderer, 1.0);
  const std::span<const float> settled = std::span<const float>(out).subspan(kRate / 5);  // 0.2 .. 1 s
  int crossings = 0;
  double square_sum = 0.0;
  for (std::size_t n = 1; n < settled.size(); ++n) {
    crossings += (settled[n - 1] < 0.0f) != (settled[n] < 0.0f);
  }
  for (float v : settled) square_sum += v * v;
  EXPECT_NEAR(crossings, 1600, 2);  // 0.8 s of 1 kHz
  const double rms = std::sqrt(square_sum / static_cast<double>(settled.size()));
  EXPECT_NEAR(rms, 0.5 * renderer.gain(channel), 0.03 * 0.5 * renderer.gain(channel));
  EXPECT_NEAR(AmplitudeAt(settled, 1000.0, kRate),
              0.5 * 4 / std::numbers::pi * renderer.gain(channel),
              0.03 * renderer.gain(channel));
  EXPECT_LT(track.pending_count(), 2u);  // everything rendered has been consumed
}

TEST(SoundRenderer, SpeakerKeepsItsCarrierBesideTheAudio) {
  // The speaker path at the reduced timer rate: a tick every 149 clocks (8007 Hz) starts a
  // pulse whose width follows a 500 Hz tone; the cone is out (1) from the pulse's end to the
  // next tick.
  constexpr std::uint32_t kRate = 48000;
  constexpr std::uint64_t kTickClocks = 149;
  SoundRenderer renderer(kRate);
  LevelTrack track(0.0f);
  const int channel = renderer.AddChannel(OutputKind::kSpeaker, &track);
  double mean_duty = 0.0;
  const std::uint64_t ticks = kClockHz / kTickClocks;
  for (std::uint64_t i = 0; i < ticks; ++i) {
    const std::uint64_t tick = i * kTickClocks;
    const double seconds = static_cast<double>(tick) / kClockHz;
    const auto width =
        static_cast<std::uint64_t>(std::lround(33 + 31 * std::sin(2 * std::numbers::pi * 500 * seconds)));
    track.Change(tick, 0.0f);
    track.Change(tick + width, 1.0f);
    mean_duty += static_cast<double>(kTickClocks - width) / kTickClocks / ticks;
  }
  const std::vector<float> out = RenderSeconds(renderer, 1.0);
  const std::span<const float> settled = std::span<const float>(out).subspan(kRate / 5, kRate * 3 / 4);
  const double gain = renderer.gain(channel);
  // The audio: the duty swings by 31/149 either way.
  EXPECT_NEAR(AmplitudeAt(settled, 500.0, kRate), 31.0 / 149 * gain, 0.1 * 31.0 / 149 * gain);
  // The carrier: the pulse train's fundamental is (2 / pi) sin(pi d) for duty d; after the
  // frame integration and the 10 kHz low-pass it keeps well over half of that.
  const double carrier = 2 / std::numbers::pi * std::sin(std::numbers::pi * mean_duty);
  EXPECT_GT(AmplitudeAt(settled, static_cast<double>(kClockHz) / kTickClocks, kRate), 0.5 * carrier * gain);
}

TEST(SoundRenderer, MixReachesButNeverExceedsFullScale) {
  // The default machine's devices: the speaker, a COVOX, a DAC card and the Sound Blaster.
  // Each is driven with its worst input: its extreme levels in the order of the signs of its
  // output stage's impulse response, time-reversed, so that every channel peaks on the same
  // frame with the most its stage can give. Changes fall on frame boundaries (20-clock frames).
  constexpr std::uint32_t kRate = kWholeClockRateHz;
  const OutputKind kinds[] = {OutputKind::kSpeaker, OutputKind::kDac, OutputKind::kDac, OutputKind::kDac};
  constexpr std::size_t kFrames = kRate;  // one second of response

  std::vector<float> response[2];  // per kind: the stage's response to a one-frame unit pulse
  for (OutputKind kind : {OutputKind::kSpeaker, OutputKind::kDac}) {
    SoundRenderer single(kRate);
    LevelTrack track(0.0f);
    const int channel = single.AddChannel(kind, &track);
    track.Change(0, 1.0f);
    track.Change(20, 0.0f);
    std::vector<float>& r = response[static_cast<int>(kind)];
    r.resize(kFrames);
    single.Render(r);
    for (float& v : r) v /= single.gain(channel);
  }

  SoundRenderer renderer(kRate);
  std::vector<LevelTrack> tracks;
  tracks.reserve(4);
  for (OutputKind kind : kinds) {
    const float low = kind == OutputKind::kSpeaker ? 0.0f : -1.0f;
    const float high = 1.0f;
    tracks.emplace_back((low + high) / 2);
    renderer.AddChannel(kind, &tracks.back());
    const std::vector<float>& r = response[static_cast<int>(kind)];
    for (std::size_t n = 0; n < kFrames; ++n) {
      tracks.back().Change(20 * n, r[kFrames - 1 - n] >= 0.0f ? high : low);
    }
  }
  const std::vector<float> out = RenderSeconds(renderer, 2.0, 1000);
  float peak = 0.0f;
  for (float v : out) peak = std::max(peak, std::fabs(v));
  EXPECT_LE(peak, 1.0f);
  EXPECT_GT(peak, 0.99f);
  EXPECT_GT(out[kFrames - 1], 0.99f);
}

TEST(SoundRenderer, ASettledChannelAnswersTheNextChangeAsTheFirst) {
  // After a step the channel settles and is skipped as silent; the step back must come out as
  // the exact mirror of the first.
  constexpr std::uint32_t kRate = kWholeClockRateHz;
  SoundRenderer renderer(kRate);
  LevelTrack track(0.0f);
  renderer.AddChannel(OutputKind::kDac, &track);
  track.Change(20 * 100, 0.5f);
  track.Change(20 * (100 + 3 * kRate), 0.0f);
  const std::vector<float> out = RenderSeconds(renderer, 5.0);
  EXPECT_GT(out[101], 0.1f);
  for (std::size_t n = 0; n < kRate; ++n) {
    ASSERT_NEAR(out[100 + 3 * kRate + n], -out[100 + n], 1e-6) << n;
  }
  EXPECT_EQ(out.back(), 0.0f);
}

TEST(SoundRenderer, ASkippedWindowConsumesWhatARenderedOneWould) {
  // Changes inside, on the end of and after a window of 100 frames (20 clocks each).
  constexpr std::uint32_t kRate = kWholeClockRateHz;
  LevelTrack rendered_track(0.0f), skipped_track(0.0f);
  for (LevelTrack* track : {&rendered_track, &skipped_track}) {
    track->Change(20 * 10 + 7, 1.0f);
    track->Change(20 * 100 - 1, 0.5f);
    track->Change(20 * 100, 0.25f);
    track->Change(20 * 150, 0.0f);
  }
  SoundRenderer rendered(kRate), skipped(kRate);
  rendered.AddChannel(OutputKind::kDac, &rendered_track);
  skipped.AddChannel(OutputKind::kDac, &skipped_track);
  std::vector<float> frames(100);
  rendered.Render(frames);
  skipped.Skip(frames.size());
  EXPECT_EQ(skipped.position().clocks, rendered.position().clocks);
  EXPECT_EQ(skipped.position().fraction, rendered.position().fraction);
  EXPECT_EQ(skipped_track.pending_count(), 2u);
  EXPECT_EQ(rendered_track.pending_count(), 2u);
  EXPECT_EQ(skipped_track.base_level(), 0.5f);
  EXPECT_EQ(skipped.WindowEnd(50), rendered.WindowEnd(50));
}

TEST(SoundRenderer, ChannelsMixLinearly) {
  constexpr std::uint32_t kRate = 48000;
  // Quiet enough that the sum stays clear of the mix's clipping.
  auto make = [](LevelTrack& t, double hz) { SquareWave(t, hz, 0.25f, 0.5); };
  SoundRenderer both(kRate);
  LevelTrack a, b;
  make(a, 440.0);
  make(b, 1234.5);
  both.AddChannel(OutputKind::kDac, &a);
  both.AddChannel(OutputKind::kSpeaker, &b);
  const std::vector<float> mixed = RenderSeconds(both, 0.5);

  std::vector<float> sum(mixed.size(), 0.0f);
  for (int i = 0; i < 2; ++i) {
    SoundRenderer alone(kRate);
    LevelTrack quiet;  // keeps the gains those of a two-channel renderer
    LevelTrack t;
    make(t, i == 0 ? 440.0 : 1234.5);
    if (i == 0) {
      alone.AddChannel(OutputKind::kDac, &t);
      alone.AddChannel(OutputKind::kSpeaker, &quiet);
    } else {
      alone.AddChannel(OutputKind::kDac, &quiet);
      alone.AddChannel(OutputKind::kSpeaker, &t);
    }
    const std::vector<float> part = RenderSeconds(alone, 0.5);
    for (std::size_t n = 0; n < sum.size(); ++n) sum[n] += part[n];
  }
  for (std::size_t n = 0; n < sum.size(); ++n) ASSERT_NEAR(mixed[n], sum[n], 1e-6) << n;
}

}  // namespace
}  // namespace pc
