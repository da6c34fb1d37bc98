#pragma once
// The output level of one emulated sound device as a piecewise-constant function of emulated
// time (PIT clocks): a base level followed by the changes not yet rendered.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pc {

struct LevelChange {
  std::uint64_t time_clocks;  // the level holds from this clock on
  float level;
  bool operator==(const LevelChange&) const = default;
};

// One device's level changes, from the device model (producer) to the renderer (consumer).
// Levels: the speaker cone 0.0 (in) or 1.0 (out); a DAC (byte - 128) / 128.0.
//
// No locking inside: both sides call it with the machine's lock held (the device models write
// from inside emulated port accesses, the renderer reads on the audio thread).
//
// Memory stays bounded by what is not yet rendered: the renderer consumes each window's
// changes. Should nobody render at all, the oldest half of the changes is folded into the base
// level once kMaxPending is reached, so a machine without a consumer cannot grow without end.
class LevelTrack {
 public:
  static constexpr std::size_t kMaxPending = std::size_t{1} << 20;

  explicit LevelTrack(float initial_level = 0.0f) : base_level_(initial_level) {}

  // The level becomes `level` at `time_clocks`. A time earlier than the last change, or earlier
  // than what is already rendered, is moved up to it; a change to the current level is dropped;
  // a second change at the same time replaces the first.
  //
  // Inline for a device in steady use (a DAC byte every timer tick), a time after the last
  // pending change with a free slot behind it: the change is written to the slot and kept only
  // if it changes the level. A played sample repeats its byte on about a third of the ticks,
  // at random, so this is arithmetic rather than a branch that would often be mispredicted.
  void Change(std::uint64_t time_clocks, float level) {
    if (end_ > head_ && end_ < slots_.size() && end_ - head_ < kMaxPending &&
        time_clocks > slots_[end_ - 1].time_clocks && time_clocks >= rendered_until_clocks_) {
      const float current = slots_[end_ - 1].level;
      slots_[end_] = LevelChange{time_clocks, level};
      end_ += level != current ? 1 : 0;
      return;
    }
    ChangeSlowly(time_clocks, level);
  }

  // The same for a change that lies ahead of the machine's time, told early by a device that
  // knows it will come (a timer's pulse ends when its count runs out): kept, and true, only if
  // Change would append it now, after the last pending change and what is rendered, as a
  // change of the level. Otherwise nothing happens, and the device tells it when it comes.
  bool ChangeAhead(std::uint64_t time_clocks, float level) {
    return AppendAhead(time_clocks, level) || ChangeAheadSlowly(time_clocks, level);
  }
  // ChangeAhead's common case alone: a change of the level after the last pending change, into
  // a free slot. False, with nothing changed, in any other case.
  bool AppendAhead(std::uint64_t time_clocks, float level) {
    if (end_ > head_ && end_ < slots_.size() && end_ - head_ < kMaxPending &&
        time_clocks > slots_[end_ - 1].time_clocks && time_clocks >= rendered_until_clocks_ &&
        level != slots_[end_ - 1].level) {
      slots_[end_++] = LevelChange{time_clocks, level};
      return true;
    }
    return false;
  }
  // Change(time_clocks, level) and then ChangeAhead(ahead_clocks, ahead_level), a timer
  // pulse's start and end (the PC speaker's, once a tick), when both are such a common case.
  // False, with nothing changed, otherwise.
  bool AppendAndAhead(std::uint64_t time_clocks, float level, std::uint64_t ahead_clocks, float ahead_level) {
    if (end_ > head_ && end_ + 1 < slots_.size() && end_ - head_ + 2 <= kMaxPending &&
        time_clocks > slots_[end_ - 1].time_clocks && time_clocks >= rendered_until_clocks_ &&
        ahead_clocks > time_clocks && level != slots_[end_ - 1].level && ahead_level != level) {
      slots_[end_] = LevelChange{time_clocks, level};
      slots_[end_ + 1] = LevelChange{ahead_clocks, ahead_level};
      end_ += 2;
      return true;
    }
    return false;
  }
  // The change ChangeAhead kept at `time_clocks` will not come after all (the device was
  // written before it): taken back, as if it had never been told, unless it is rendered.
  void TakeBack(std::uint64_t time_clocks) {
    if (pending_count() != 0 && slots_[end_ - 1].time_clocks == time_clocks && time_clocks >= rendered_until_clocks_) {
      --end_;
    }
  }

  // The latest level (after every pending change).
  float level() const { return pending_count() ? slots_[end_ - 1].level : base_level_; }

  // Consumer side.
  float base_level() const { return base_level_; }  // the level before the first pending change
  std::span<const LevelChange> pending() const { return {slots_.data() + head_, end_ - head_}; }
  std::size_t pending_count() const { return end_ - head_; }
  // The first `count` pending changes are rendered (the last of them becomes the base level),
  // and everything before `rendered_until_clocks` is rendered: later changes land at or after it.
  void Consume(std::size_t count, std::uint64_t rendered_until_clocks);

 private:
  void ChangeSlowly(std::uint64_t time_clocks, float level);       // Change in every other case
  bool ChangeAheadSlowly(std::uint64_t time_clocks, float level);  // ChangeAhead likewise
  // slots_[head_..end_) are the pending changes, in time order; the slots after them are free.
  std::vector<LevelChange> slots_;
  std::size_t head_ = 0;
  std::size_t end_ = 0;
  float base_level_;
  std::uint64_t rendered_until_clocks_ = 0;
};

}  // namespace pc
