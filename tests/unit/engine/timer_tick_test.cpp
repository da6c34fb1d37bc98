// TimerTick: the walk through a sample and its 64 KB blocks, the block and sample ends, the
// re-entry guard, speeds far above the timer rate, the end of interrupt and the chained old
// clock, and the speaker's table.
#include <algorithm>
#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

#include "unit/engine/engine_rig.h"

namespace {

using engine_test::EngineRig;

constexpr std::int32_t kLong = 70000;  // one full block and 4464 bytes

class TimerTickTest : public ::testing::Test {
 protected:
  TimerTickTest() : rig_("blaster=none") {}

  // Starts `length` bytes of ramp muted, with `step` and the recorder as output routine.
  void Start(std::int32_t length, std::uint16_t step, std::uint16_t repeat = 1, std::uint16_t start_offset = 0) {
    const pc::FarAddress start = rig_.LaySample(EngineRig::Ramp(static_cast<std::size_t>(length)), start_offset);
    rig_.state().RepeatCount = repeat;
    rig_.playback.StartPlayback(start, length, 0, vox::kDeviceMute);
    rig_.state().Step = step;
    rig_.RecordOutput();
  }
  // Ticks until the sample has ended (at most `limit` ticks); returns the ticks taken.
  int RunToEnd(int limit) {
    int ticks = 0;
    while (!rig_.state().Ended && ticks < limit) {
      rig_.Tick();
      ++ticks;
    }
    return ticks;
  }
  void ExpectWalk();

  EngineRig rig_;
};

TEST_F(TimerTickTest, OneByteATickWalksIntoTheNextBlockAndSkipsTheLastSixBytesOfEach) {
  Start(kLong, 256);
  RunToEnd(100000);
  ExpectWalk();
}

// A start that is not paragraph-aligned: the block's bytes near 64 KB lie past the segment's
// 16-bit offsets, and the tick still reads the sample's own bytes there, not the block start.
TEST_F(TimerTickTest, AnUnalignedStartPlaysTheSameBytesAcrossTheBlock) {
  Start(kLong, 256, 1, 15);
  RunToEnd(100000);
  ExpectWalk();
}

void TimerTickTest::ExpectWalk() {
  std::vector<std::int32_t> expected;
  for (std::int32_t p = 1; p <= 65529; ++p) expected.push_back(p);          // 65530..65535 skipped
  for (std::int32_t p = 65537; p <= kLong - 6; ++p) expected.push_back(p);  // and the last 5 bytes
  EXPECT_EQ(rig_.PlayedPositions(), expected);
  for (const EngineRig::Played& p : rig_.played) {
    ASSERT_EQ(p.value, static_cast<std::uint8_t>(p.position));
  }
  EXPECT_TRUE(rig_.state().Ended);
  EXPECT_FALSE(rig_.state().Playing);
  EXPECT_EQ(rig_.transport.CurrentPosition(), 0);
}

TEST_F(TimerTickTest, AStepOfZeroPlaysTheSameByteEveryTick) {
  Start(1000, 0);
  rig_.Ticks(50);
  ASSERT_EQ(rig_.played.size(), 50u);
  for (const EngineRig::Played& p : rig_.played) EXPECT_EQ(p.position, 0);
}

TEST_F(TimerTickTest, ASampleOfSixBytesEndsOnTheFirstTick) {
  Start(6, 100);
  rig_.Tick();
  EXPECT_EQ(rig_.played.size(), 1u);
  EXPECT_TRUE(rig_.state().Ended);
  EXPECT_FALSE(rig_.state().Playing);
}

TEST_F(TimerTickTest, ALengthCutBelowTheBlockEndsTheSampleOnTheNextTick) {
  Start(kLong, 256);
  rig_.Ticks(10);
  rig_.transport.SeekPosition(66000);
  rig_.transport.SetSoundLength(65000);  // below BlockBase
  rig_.Tick();
  EXPECT_TRUE(rig_.state().Ended);
}

TEST_F(TimerTickTest, ATickThatFindsABodyRunningOnlyAcknowledges) {
  Start(1000, 256);
  rig_.Ticks(3);
  rig_.state().InHandler = true;
  const std::int32_t position = rig_.transport.CurrentPosition();
  const std::uint8_t fraction = rig_.state().StepFraction;
  rig_.Ticks(5);
  EXPECT_EQ(rig_.played.size(), 3u);
  EXPECT_EQ(rig_.transport.CurrentPosition(), position);
  EXPECT_EQ(rig_.state().StepFraction, fraction);
  EXPECT_EQ(rig_.machine().pic().InService(), 0);  // the end of interrupt went out anyway
  rig_.state().InHandler = false;
  rig_.Tick();
  EXPECT_EQ(rig_.played.size(), 4u);
}

// Advances of 7 and more bytes a tick: every read stays inside the sample, the 16-bit offset
// cannot wrap past a full block's end, and the sample still ends.
TEST_F(TimerTickTest, FarAboveTheTimerRateReadsStayInsideTheSampleAndBlockEndsAreCaught) {
  struct Case {
    std::int32_t length;
    int advance;
  };
  const Case cases[] = {{kLong, 7}, {kLong, 8}, {kLong, 100}, {kLong, 255}, {1000, 7}, {1000, 200}, {20, 255}};
  for (const Case& c : cases) {
    EngineRig rig("blaster=none");
    rig.LaySample(EngineRig::Ramp(static_cast<std::size_t>(c.length)));
    rig.state().RepeatCount = 1;
    rig.playback.StartPlayback(EngineRig::kSampleStart, c.length, 0, vox::kDeviceMute);
    rig.state().Step = static_cast<std::uint16_t>(c.advance * 256);
    rig.RecordOutput();
    int ticks = 0;
    while (!rig.state().Ended && ticks < 100000) {
      rig.Tick();
      ++ticks;
    }
    ASSERT_TRUE(rig.state().Ended) << c.length << " at " << c.advance;
    const std::vector<std::int32_t> positions = rig.PlayedPositions();
    for (const EngineRig::Played& p : rig.played) {
      ASSERT_LT(p.position, c.length) << c.advance;
      ASSERT_EQ(p.value, static_cast<std::uint8_t>(p.position)) << "the byte read is the one reported";
    }
    ASSERT_TRUE(std::is_sorted(positions.begin(), positions.end())) << "wrapped at advance " << c.advance;
    // Each block is walked once: the ticks are the blocks' spans over the advance, rounded up.
    const int first_block_ticks = (std::min<std::int32_t>(c.length, 65535) - 6 + c.advance - 1) / c.advance;
    if (c.length <= 65535) {
      EXPECT_EQ(ticks, std::max(1, first_block_ticks)) << c.length << " at " << c.advance;
    }
    if (c.length > 65536) {
      EXPECT_GE(positions.back(), 65536) << "the second block was reached at " << c.advance;
      EXPECT_LT(ticks, (c.length + c.advance - 1) / c.advance + 2);
    }
  }
}

TEST_F(TimerTickTest, WithoutOldClockTheTickSendsTheEndOfInterruptAndTheBiosClockStands) {
  Start(kLong, 128, 0);
  const std::uint32_t ticks_before = rig_.machine().bios().TickCount();
  rig_.Ticks(5000);  // 5000 x 75 clocks: about 5.7 BIOS ticks' worth
  EXPECT_EQ(rig_.machine().bios().TickCount(), ticks_before);
  EXPECT_EQ(rig_.machine().pic().InService(), 0);
}

TEST_F(TimerTickTest, WithOldClockTheBiosClockTicksOnceIn873Point8TicksAtDivisor75) {
  Start(kLong, 128, 0);
  rig_.state().SkipOldClock = false;
  ASSERT_EQ(rig_.state().Divisor, 75);
  const std::uint16_t accumulator = rig_.state().ClockAccumulator;
  const std::uint32_t ticks_before = rig_.machine().bios().TickCount();
  constexpr int kTicks = 87382;  // 75 x 87382 = 100.0007 x 65536
  rig_.Ticks(kTicks);
  EXPECT_EQ(rig_.machine().bios().TickCount() - ticks_before, (accumulator + 75u * kTicks) / 65536u);
  EXPECT_EQ(rig_.machine().bios().TickCount() - ticks_before, 100u);
  EXPECT_EQ(rig_.machine().pic().InService(), 0);  // the old handler acknowledged its ticks
  EXPECT_TRUE(rig_.state().Playing);
}

TEST(SpeakerTableTest, RisesFromOneToSixtyFourInGroupsAndMirrorsAroundTheMiddle) {
  EngineRig rig("blaster=none");
  const auto& table = rig.pump.SpeakerTable();
  EXPECT_EQ(table[0], 1);
  EXPECT_EQ(table[79], 8);
  EXPECT_EQ(table[80], 9);
  EXPECT_EQ(table[127], 32);
  EXPECT_EQ(table[128], 33);
  EXPECT_EQ(table[255], 64);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(table[i] + table[255 - i], 65) << i;
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end()));
  // How many sample values share each count in the front half.
  std::vector<int> run(33, 0);
  for (int i = 0; i < 128; ++i) ++run[table[i]];
  for (int v = 1; v <= 8; ++v) EXPECT_EQ(run[v], 10) << v;
  EXPECT_EQ(run[9], 9);
  EXPECT_EQ(run[10], 5);
  EXPECT_EQ(run[11], 4);
  EXPECT_EQ(run[12], 4);
  EXPECT_EQ(run[13], 3);
  for (int v = 14; v <= 17; ++v) EXPECT_EQ(run[v], 2) << v;
  for (int v = 18; v <= 32; ++v) EXPECT_EQ(run[v], 1) << v;
}

}  // namespace
