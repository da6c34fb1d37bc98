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
  void Change(std::uint64_t time_clocks, float level);

  // The latest level (after every pending change).
  float level() const { return pending_count() ? changes_.back().level : base_level_; }

  // Consumer side.
  float base_level() const { return base_level_; }  // the level before the first pending change
  std::span<const LevelChange> pending() const { return std::span<const LevelChange>(changes_).subspan(head_); }
  std::size_t pending_count() const { return changes_.size() - head_; }
  // The first `count` pending changes are rendered (the last of them becomes the base level),
  // and everything before `rendered_until_clocks` is rendered: later changes land at or after it.
  void Consume(std::size_t count, std::uint64_t rendered_until_clocks);

 private:
  std::vector<LevelChange> changes_;  // changes_[head_..] are pending, in time order
  std::size_t head_ = 0;
  float base_level_;
  std::uint64_t rendered_until_clocks_ = 0;
};

}  // namespace pc
