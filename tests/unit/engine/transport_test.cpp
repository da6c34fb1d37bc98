// The transport's position arithmetic: steps from speeds, block limits, seeking and the walk
// from one 64 KB block to the next.
#include <cstdint>

#include <gtest/gtest.h>

#include "unit/engine/engine_rig.h"

namespace {

using engine_test::EngineRig;

// SetSpeed works out Step as speed x 255 / TimerRate, in 256ths of a byte per tick. For 11025 at
// 15909 this is 176.7, so 177, or about 0.69 bytes a tick.
TEST(TransportTest, SpeedBecomesAStepWithFactor255RoundedHalfAway) {
  struct Case {
    std::uint16_t speed, timer_rate, step;
  };
  const Case cases[] = {
      {8007, 15909, 128},  // 128.34
      {11025, 15909, 177},
      {44100, 15909, 707},
      {8007, 8007, 255},  // 255 bytes in 256 ticks
      {0, 15909, 0},      // the position stands still
      {65535, 1000, 16711},
      {1, 510, 1},  // exactly 0.5: away from zero
      {1, 511, 0},
  };
  EngineRig rig;
  for (const Case& c : cases) {
    // The rate goes in before the speed because SetSpeed divides by the rate it finds in the
    // state.
    rig.state().TimerRate = c.timer_rate;
    rig.transport.SetSpeed(c.speed);
    EXPECT_EQ(rig.state().Step, c.step) << c.speed << " Hz at " << c.timer_rate;
    EXPECT_EQ(rig.state().Speed, c.speed);
  }
}

// The limit is SoundLength - BlockBase, held within 6..65535 so that it fits 16 bits. 70000 -
// 65536 gives 4464; 70000 - 131072 is negative and gives 6, not a wrapped large number.
TEST(TransportTest, BlockLimitIsTheRestOfTheSampleClampedTo6Through65535) {
  struct Case {
    std::int32_t length, block_base;
    std::uint16_t limit;
  };
  const Case cases[] = {
      {1000000, 0, 65535},
      {65536, 0, 65535},
      {65535, 0, 65535},
      {65534, 0, 65534},
      {7, 0, 7},
      {6, 0, 6},
      {3, 0, 6},
      {0, 0, 6},
      {70000, 65536, 4464},
      {70000, 131072, 6},  // negative rest
  };
  EngineRig rig;
  for (const Case& c : cases) {
    rig.state().SoundLength = c.length;
    rig.state().BlockBase = c.block_base;
    rig.transport.UpdateBlockLimit();
    EXPECT_EQ(rig.state().BlockLimit, c.limit) << c.length << " from " << c.block_base;
  }
}

TEST(TransportTest, SeekLandsOnThePositionAndItsParagraphStartsTheBlock) {
  EngineRig rig;
  // An offset other than zero shows that a seek moves only the segment and keeps the start's own
  // offset.
  const pc::FarAddress start{0x10000, 5};
  rig.state().SoundStart = start;
  rig.state().SoundLength = 300000;
  for (std::int32_t p : {1, 15, 16, 17, 65535, 65536, 100001, 299999}) {
    rig.transport.SeekPosition(p);
    EXPECT_EQ(rig.transport.CurrentPosition(), p);
    const pc::FarAddress block = rig.state().BlockAddress;
    EXPECT_EQ(block.segment, start.segment + static_cast<std::uint32_t>(p / 16)) << p;
    EXPECT_EQ(block.offset, start.offset) << p;
    EXPECT_EQ(rig.state().BlockBase, p - p % 16);
    // The paragraph part and the rest must add up to the position again: 17 is one segment step
    // (16 bytes) and a BlockOffset of 1.
    EXPECT_EQ(block.Linear() + rig.state().BlockOffset, start.Linear() + static_cast<std::uint64_t>(p));
    // Near the end the rest of the sample sets the limit: position 299999 has its block at 299984,
    // which leaves 16 bytes.
    EXPECT_EQ(rig.state().BlockLimit, std::min<std::int32_t>(65535, std::max<std::int32_t>(6, 300000 - (p - p % 16))));
  }
  // The next block starts 65536 bytes after the paragraph that holds the position.
  rig.transport.SeekPosition(100001);
  // NextBlock counts from BlockBase (100000) and sets the offset back to zero, so the one byte
  // past the paragraph is dropped: 165536, not 165537. The segment grows by 4096 paragraphs of 16
  // bytes.
  rig.transport.NextBlock();
  EXPECT_EQ(rig.transport.CurrentPosition(), 100000 + 65536);
  EXPECT_EQ(rig.state().BlockAddress.load().segment, start.segment + 100000 / 16 + 4096);
}

TEST(TransportTest, NextBlockMovesOnUntilTheSampleEndsThenRunsTheSoundEndRoutine) {
  EngineRig rig;
  int sound_ends = 0;
  struct Counter {
    int* count;
    void Count() { ++*count; }
  } counter{&sound_ends};
  const vox::Routine count_routine = vox::MakeRoutine<&Counter::Count>(&counter, "count");
  // The state keeps a pointer to the routine, and the routine one to the counter, so both must
  // live until the last NextBlock.
  rig.state().SoundEndRoutine = &count_routine;
  rig.state().SoundStart = EngineRig::kSampleStart;
  rig.state().SoundLength = 3 * 65536 + 10;
  rig.transport.HomePosition();
  // An offset in mid-block makes the reset to zero visible in the first pass.
  rig.state().BlockOffset = 1234;

  for (int block = 1; block <= 3; ++block) {
    rig.transport.NextBlock();
    EXPECT_EQ(rig.state().BlockBase, block * 65536);
    EXPECT_EQ(rig.state().BlockOffset, 0);
    EXPECT_EQ(rig.state().BlockAddress.load().segment,
              EngineRig::kSampleStart.segment + 4096u * static_cast<std::uint32_t>(block));
  }
  EXPECT_EQ(rig.state().BlockLimit, 10);
  EXPECT_EQ(sound_ends, 0);
  // A fourth block would start at 262144, past the length of 196618, so this call runs the end
  // routine, once.
  rig.transport.NextBlock();
  EXPECT_EQ(sound_ends, 1);
}

TEST(TransportTest, HomeAndSeekLeaveTheStepFractionAlone) {
  EngineRig rig;
  rig.state().SoundStart = EngineRig::kSampleStart;
  rig.state().SoundLength = 1000;
  // A value other than zero would show a reset by either call.
  rig.state().StepFraction = 77;
  rig.transport.SeekPosition(500);
  rig.transport.HomePosition();
  EXPECT_EQ(rig.transport.CurrentPosition(), 0);
  EXPECT_EQ(rig.state().BlockAddress.load(), EngineRig::kSampleStart);
  EXPECT_EQ(rig.state().StepFraction, 77);
}

TEST(TransportTest, SetSoundLengthRecomputesTheBlockLimit) {
  EngineRig rig;
  rig.state().SoundStart = EngineRig::kSampleStart;
  rig.state().SoundLength = 200000;
  // 70000 is a multiple of 16, so BlockBase is exactly 70000 and the limits below are plain
  // differences.
  rig.transport.SeekPosition(70000);
  EXPECT_EQ(rig.state().BlockLimit, 65535);
  rig.transport.SetSoundLength(80000);
  EXPECT_EQ(rig.state().BlockLimit, 80000 - 70000);
  // The rest is now -10000. The smallest limit, 6, makes the next timer tick end the sample.
  rig.transport.SetSoundLength(60000);  // below BlockBase
  EXPECT_EQ(rig.state().BlockLimit, 6);
}

}  // namespace
