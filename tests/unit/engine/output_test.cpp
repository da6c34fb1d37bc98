// What reaches the emulated devices while a sample plays: the bytes in order at
// Step / 256 x 1193180 / Divisor bytes a second on a DAC, pulses as wide as the speaker table
// says, and every byte on the Sound Blaster at its clamped rate.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <vector>

#include <gtest/gtest.h>

#include "unit/engine/engine_rig.h"

namespace {

using engine_test::EngineRig;

constexpr std::int32_t kLength = 200000;

// Checks that the DAC bytes are consecutive bytes of the ramp, that each lands on a tick, and
// that their number over one second matches the formula. Returns the number of bytes.
void ExpectRampAtFormulaRate(EngineRig& rig, std::span<const pc::LevelChange> changes, const char* what) {
  const double expected = rig.state().Step / 256.0 * pc::kPitClockHz / rig.state().Divisor;
  EXPECT_NEAR(static_cast<double>(changes.size()), expected, 2.0) << what;
  ASSERT_GT(changes.size(), 2u);
  const std::uint64_t divisor = rig.state().Divisor;
  for (std::size_t i = 1; i < changes.size(); ++i) {
    const int before = static_cast<int>(changes[i - 1].level * 128.0f + 128.0f);
    const int now = static_cast<int>(changes[i].level * 128.0f + 128.0f);
    ASSERT_EQ(now, (before + 1) & 0xFF) << what << ": byte " << i << " skipped or out of order";
    ASSERT_EQ((changes[i].time_clocks - changes[0].time_clocks) % divisor, 0u) << what << ": off the tick at " << i;
  }
}

TEST(OutputTest, ADacPlaysTheSampleBytesInOrderAtTheStepsRate) {
  struct Case {
    vox::DeviceCode device;
    std::uint16_t port;
    std::uint16_t speed, timer_rate;
  };
  const Case cases[] = {
      {1, 0x378, 11025, 15909},      // Step 177
      {1, 0x378, 8007, 15909},       // Step 128: a new byte every other tick
      {0x300, 0x300, 22050, 44100},  // Step 128 at divisor 27
      {1, 0x378, 8007, 8007},        // Step 255
  };
  for (const Case& c : cases) {
    EngineRig rig("blaster=none");
    rig.LaySample(EngineRig::Ramp(kLength));
    rig.playback.SetTimerRate(c.timer_rate);
    rig.playback.StartPlayback(EngineRig::kSampleStart, kLength, c.speed, c.device);
    const pc::LevelTrack& track = *rig.sound.DacAt(c.port);
    const std::size_t before = track.pending_count();
    rig.machine().AdvanceTo(rig.machine().Now() + pc::kPitClockHz);  // one second
    char what[64];
    std::snprintf(what, sizeof what, "%u Hz at %u Hz on %X", c.speed, c.timer_rate, c.port);
    ExpectRampAtFormulaRate(rig, track.pending().subspan(before), what);
  }
}

TEST(OutputTest, TheSpeakersPulsesAreAsLongAsTheTableSays) {
  EngineRig rig("blaster=none");
  rig.LaySample(EngineRig::Ramp(5000));
  rig.playback.StartPlayback(EngineRig::kSampleStart, 5000, 8000, vox::kDeviceSpeaker);
  rig.state().Step = 256;  // tick k plays the byte at position k
  const std::size_t before = rig.sound.speaker().pending_count();
  constexpr int kTicks = 600;
  rig.Ticks(kTicks);
  rig.machine().AdvanceTo(rig.machine().Now() + 70);  // the last pulse ends before the next tick
  const auto changes = rig.sound.speaker().pending().subspan(before);
  // The channel's output is low from the mode 0 set-up on, so the first tick only rises; every
  // later tick drops the cone at its write and raises it when the count runs out.
  ASSERT_EQ(changes.size(), 2u * kTicks - 1);
  const auto& table = rig.pump.SpeakerTable();
  for (int k = 2; k <= kTicks; ++k) {
    const pc::LevelChange& low = changes[2 * k - 3];
    const pc::LevelChange& high = changes[2 * k - 2];
    ASSERT_EQ(low.level, 0.0f);
    ASSERT_EQ(high.level, 1.0f);
    ASSERT_EQ(high.time_clocks - low.time_clocks, table[k & 0xFF]) << "tick " << k;
    if (k > 2) {
      ASSERT_EQ(low.time_clocks - changes[2 * k - 5].time_clocks, 75u) << "one pulse a tick";
    }
  }
}

TEST(OutputTest, AboveAbout18600HzTheLongestCountsKeepTheSpeakerLowAllTick) {
  struct Case {
    std::uint8_t byte;
    std::size_t changes;  // over 100 ticks at divisor 27
  };
  for (const Case& c : {Case{0xFF, 0}, Case{0x00, 199}}) {
    EngineRig rig("blaster=none");
    rig.LaySample(std::vector<std::uint8_t>(5000, c.byte));
    rig.playback.SetTimerRate(44100);
    rig.playback.StartPlayback(EngineRig::kSampleStart, 5000, 8000, vox::kDeviceSpeaker);
    ASSERT_EQ(rig.state().Divisor, 27);
    const std::size_t before = rig.sound.speaker().pending_count();
    rig.Ticks(100);
    rig.machine().AdvanceTo(rig.machine().Now() + 20);
    // The last pulse's end is told with its start, ahead of the time: only what came counts.
    const auto changes = rig.sound.speaker().pending().subspan(before);
    const std::uint64_t now = rig.machine().Now();
    EXPECT_EQ(
        std::count_if(
            changes.begin(), changes.end(), [now](const pc::LevelChange& change) { return change.time_clocks <= now; }),
        static_cast<std::ptrdiff_t>(c.changes))
        << int{c.byte};
  }
}

TEST(OutputTest, TheSoundBlasterGetsEveryByteAt11025Hz) {
  EngineRig rig;  // a Sound Blaster at 220h
  ASSERT_TRUE(rig.blaster.BlasterDetected);
  rig.LaySample(EngineRig::Ramp(kLength));
  rig.playback.StartPlayback(EngineRig::kSampleStart, kLength, 11025, vox::kDeviceBlaster);
  ASSERT_EQ(rig.state().Divisor, 108);
  ASSERT_EQ(rig.state().Step, 255);
  const pc::LevelTrack& track = rig.sound.blaster()->track();
  const std::size_t before = track.pending_count();
  rig.machine().AdvanceTo(rig.machine().Now() + pc::kPitClockHz);
  ExpectRampAtFormulaRate(rig, track.pending().subspan(before), "Sound Blaster");
  EXPECT_TRUE(rig.sound.blaster()->SpeakerOn());
}

}  // namespace
