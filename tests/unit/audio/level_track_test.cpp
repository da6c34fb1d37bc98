#include "platform/machine/level_track.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace pc {

// gtest finds it by argument-dependent lookup, so it stands in pc itself.
void PrintTo(const LevelChange& change, std::ostream* out) {
  *out << "(" << change.time_clocks << ", " << change.level << ")";
}

namespace {

std::vector<LevelChange> Pending(const LevelTrack& track) { return {track.pending().begin(), track.pending().end()}; }

using Changes = std::vector<LevelChange>;

TEST(LevelTrack, ClampsDropsRepeatsAndReplacesSameInstant) {
  LevelTrack track(0.0f);
  track.Change(100, 1.0f);
  track.Change(200, 1.0f);  // the current level again: dropped
  EXPECT_EQ(Pending(track), (Changes{{100, 1.0f}}));
  track.Change(150, 0.5f);   // 150 is after 100: a new change
  track.Change(120, 0.25f);  // earlier than the last: moved to 150, replaces it
  EXPECT_EQ(Pending(track), (Changes{{100, 1.0f}, {150, 0.25f}}));
  track.Change(150, 1.0f);  // back to the level before at the same instant: the change vanishes
  EXPECT_EQ(Pending(track), (Changes{{100, 1.0f}}));
  EXPECT_EQ(track.level(), 1.0f);
  EXPECT_EQ(track.base_level(), 0.0f);
}

TEST(LevelTrack, ConsumeMovesTheBaseAndLateChangesLandAfterTheRenderedPart) {
  LevelTrack track(-1.0f);
  track.Change(10, 0.0f);
  track.Change(20, 0.5f);
  track.Change(30, -0.5f);
  track.Consume(2, 25);
  EXPECT_EQ(track.base_level(), 0.5f);
  EXPECT_EQ(Pending(track), (Changes{{30, -0.5f}}));
  track.Consume(1, 40);
  EXPECT_EQ(track.pending_count(), 0u);
  EXPECT_EQ(track.base_level(), -0.5f);
  // The renderer has been through clock 40: a change stamped earlier takes effect there.
  track.Change(35, 1.0f);
  EXPECT_EQ(Pending(track), (Changes{{40, 1.0f}}));
}

TEST(LevelTrack, WithoutAConsumerMemoryStaysBounded) {
  LevelTrack track;
  const std::size_t total = 3 * LevelTrack::kMaxPending;
  for (std::size_t i = 0; i < total; ++i) track.Change(10 * i, (i & 1) ? 1.0f : 0.0f);
  EXPECT_LE(track.pending_count(), LevelTrack::kMaxPending);
  EXPECT_GE(track.pending_count(), LevelTrack::kMaxPending / 2);
  EXPECT_EQ(track.level(), ((total - 1) & 1) ? 1.0f : 0.0f);
  // What is left is the newest part, still in time order.
  const auto pending = track.pending();
  EXPECT_EQ(pending.back().time_clocks, 10 * (total - 1));
  for (std::size_t i = 1; i < pending.size(); ++i) ASSERT_LT(pending[i - 1].time_clocks, pending[i].time_clocks);
}

}  // namespace
}  // namespace pc
