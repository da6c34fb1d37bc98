#include "platform/machine/level_track.h"

#include <algorithm>

namespace pc {

void LevelTrack::Change(std::uint64_t time_clocks, float level) {
  time_clocks = std::max(time_clocks, rendered_until_clocks_);
  if (pending_count() != 0) {
    LevelChange& last = changes_.back();
    time_clocks = std::max(time_clocks, last.time_clocks);
    if (time_clocks == last.time_clocks) {
      // Two changes at one instant: only the second is ever heard.
      const float before = pending_count() >= 2 ? changes_[changes_.size() - 2].level : base_level_;
      if (level == before) {
        changes_.pop_back();
      } else {
        last.level = level;
      }
      return;
    }
  }
  if (level == this->level()) return;
  if (pending_count() >= kMaxPending) {
    // Nobody renders: forget the oldest half, keeping the level they ended at.
    const std::size_t drop = pending_count() / 2;
    const LevelChange& last_dropped = changes_[head_ + drop - 1];
    base_level_ = last_dropped.level;
    rendered_until_clocks_ = std::max(rendered_until_clocks_, last_dropped.time_clocks);
    head_ += drop;
  }
  if (head_ != 0 && head_ * 2 >= changes_.size()) {
    changes_.erase(changes_.begin(), changes_.begin() + static_cast<std::ptrdiff_t>(head_));
    head_ = 0;
  }
  changes_.push_back(LevelChange{time_clocks, level});
}

void LevelTrack::Consume(std::size_t count, std::uint64_t rendered_until_clocks) {
  count = std::min(count, pending_count());
  if (count != 0) {
    base_level_ = changes_[head_ + count - 1].level;
    head_ += count;
  }
  if (head_ == changes_.size()) {
    changes_.clear();  // keeps the capacity: no allocation in the steady state
    head_ = 0;
  }
  rendered_until_clocks_ = std::max(rendered_until_clocks_, rendered_until_clocks);
}

}  // namespace pc
