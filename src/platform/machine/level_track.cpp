#include "platform/machine/level_track.h"

#include <algorithm>

namespace pc {

void LevelTrack::ChangeSlowly(std::uint64_t time_clocks, float level) {
  time_clocks = std::max(time_clocks, rendered_until_clocks_);
  if (pending_count() != 0) {
    LevelChange& last = slots_[end_ - 1];
    time_clocks = std::max(time_clocks, last.time_clocks);
    if (time_clocks == last.time_clocks) {
      // Two changes at one instant: only the second is ever heard.
      const float before = pending_count() >= 2 ? slots_[end_ - 2].level : base_level_;
      if (level == before) {
        --end_;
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
    const LevelChange& last_dropped = slots_[head_ + drop - 1];
    base_level_ = last_dropped.level;
    rendered_until_clocks_ = std::max(rendered_until_clocks_, last_dropped.time_clocks);
    head_ += drop;
  }
  if (head_ != 0 && head_ * 2 >= end_) {
    std::copy(slots_.begin() + static_cast<std::ptrdiff_t>(head_),
              slots_.begin() + static_cast<std::ptrdiff_t>(end_),
              slots_.begin());
    end_ -= head_;
    head_ = 0;
  }
  if (end_ == slots_.size()) slots_.resize(std::max<std::size_t>(64, 2 * slots_.size()));
  slots_[end_++] = LevelChange{time_clocks, level};
}

bool LevelTrack::ChangeAheadSlowly(std::uint64_t time_clocks, float level) {
  const bool appends = pending_count() == 0 ? level != base_level_
                                            : time_clocks > slots_[end_ - 1].time_clocks &&
                                                  level != slots_[end_ - 1].level && pending_count() < kMaxPending;
  if (!appends || time_clocks < rendered_until_clocks_) return false;
  Change(time_clocks, level);
  return true;
}

void LevelTrack::Consume(std::size_t count, std::uint64_t rendered_until_clocks) {
  count = std::min(count, pending_count());
  if (count != 0) {
    base_level_ = slots_[head_ + count - 1].level;
    head_ += count;
  }
  if (head_ != 0 && head_ * 2 >= end_) {
    // The few changes a window leaves go to the front, so that the next window's changes are
    // written to the same slots again (a window of the speaker makes some 40000 of them, and
    // slots written further on would leave the cache's reach). Keeps the slots: no allocation
    // in the steady state.
    std::copy(slots_.begin() + static_cast<std::ptrdiff_t>(head_),
              slots_.begin() + static_cast<std::ptrdiff_t>(end_),
              slots_.begin());
    end_ -= head_;
    head_ = 0;
  }
  rendered_until_clocks_ = std::max(rendered_until_clocks_, rendered_until_clocks);
}

}  // namespace pc
