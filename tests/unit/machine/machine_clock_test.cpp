#include "platform/machine/machine_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using pc::ClockMode;
using pc::MachineClock;
using std::chrono::milliseconds;

// A second of Idle's turns moves the fast clock by exactly a second of PIT clocks, whatever
// the remainder of the step: the carry spreads it over the turns.
TEST(MachineClockTest, IdleStepsOfASecondAddUpToASecond) {
  for (const std::uint32_t turns_per_second : {40000u, 7u, 1193180u, 3u}) {
    MachineClock clock(ClockMode::kFast, turns_per_second);
    std::uint64_t moved = 0;
    std::uint64_t smallest = ~std::uint64_t{0}, largest = 0;
    for (std::uint32_t turn = 0; turn < turns_per_second; ++turn) {
      const std::uint64_t step = clock.NextIdleStep();
      moved += step;
      smallest = std::min(smallest, step);
      largest = std::max(largest, step);
    }
    EXPECT_EQ(moved, pc::kPitClockHz) << turns_per_second;
    EXPECT_LE(largest - smallest, 1u) << turns_per_second;
  }
}

// The quiet turns stop at the window's end, give the loud turn's step, and leave the time
// where the quiet ones took it; with no window at all the first turn is loud.
TEST(MachineClockTest, QuietTurnsStopAtTheWindowsEnd) {
  MachineClock clock(ClockMode::kFast, 40000);  // steps of 29 or 30 clocks
  MachineClock::QuietTurns none = clock.MoveQuietTurns(10);
  EXPECT_EQ(none.done, 1u);
  EXPECT_TRUE(none.loud);
  EXPECT_EQ(clock.Now(), 0u);

  clock.RenewQuietWindow(/*next_irq=*/1000, /*next_key=*/pc::kNever, nullptr);
  const MachineClock::QuietTurns all = clock.MoveQuietTurns(5);
  EXPECT_EQ(all.done, 5u);
  EXPECT_FALSE(all.loud);
  const std::uint64_t after_five = clock.Now();
  EXPECT_GE(after_five, 5u * 29);
  EXPECT_LE(after_five, 5u * 30);

  const MachineClock::QuietTurns up_to_end = clock.MoveQuietTurns(1000);
  EXPECT_TRUE(up_to_end.loud);
  EXPECT_LT(clock.Now(), 1000u);
  EXPECT_GE(clock.Now() + up_to_end.loud_step, 1000u);  // the loud turn reaches the IRQ 0

  clock.EndQuietWindow();  // a PIT write
  EXPECT_FALSE(clock.QuietBefore(clock.Now() + 1));
}

TEST(MachineClockTest, TimeOnlyMovesForward) {
  for (const ClockMode mode : {ClockMode::kFast, ClockMode::kReal}) {
    MachineClock clock(mode, 40000);
    clock.MoveForwardTo(500);
    clock.MoveForwardTo(200);
    EXPECT_EQ(clock.Now(), 500u);
    EXPECT_EQ(clock.StampForegroundAccess(1), 500u);
    EXPECT_EQ(clock.StampForegroundAccess(1), 501u);  // a bus cycle after the last access
  }
}

// The start-up ahead is the real clock's, and ends once.
TEST(MachineClockTest, StartUpAheadEndsOnce) {
  MachineClock fast(ClockMode::kFast, 40000);
  fast.BeginStartUpAhead();
  EXPECT_FALSE(fast.StartingUpAhead());
  MachineClock real(ClockMode::kReal, 40000);
  real.BeginStartUpAhead();
  EXPECT_TRUE(real.StartingUpAhead());
  EXPECT_TRUE(real.EndStartUpAhead());
  EXPECT_FALSE(real.EndStartUpAhead());
  EXPECT_FALSE(real.StartingUpAhead());
}

// Real clock: a chunk of 50 ms at 40000 turns a second is 2000 turns; its deadline follows the
// last one, unless that lies far behind or ahead of the real time.
TEST(MachineClockTest, PaceChunksKeepTheirDeadlines) {
  MachineClock clock(ClockMode::kReal, 40000);
  EXPECT_FALSE(clock.PaceChunkStarted());
  clock.StartPaceChunk(milliseconds(50));
  EXPECT_TRUE(clock.PaceChunkStarted());
  int turns = 1;
  while (!clock.PaceTurnEndsChunk()) ++turns;
  EXPECT_EQ(turns, 2000);

  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(clock.NextPaceDeadline(start), start);  // a first chunk: from now
  EXPECT_EQ(clock.NextPaceDeadline(start), start + milliseconds(50));
  EXPECT_EQ(clock.NextPaceDeadline(start + milliseconds(60)), start + milliseconds(100));
  const auto late = start + std::chrono::seconds(5);
  EXPECT_EQ(clock.NextPaceDeadline(late), late);  // far behind: no racing to catch up
}

}  // namespace
