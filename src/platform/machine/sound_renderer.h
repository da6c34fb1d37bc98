#pragma once
// Turns the devices' level tracks into mono float frames at the output rate: each level is
// integrated exactly over each frame, passed through a small output stage that fits the
// device, weighted and mixed.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/machine/level_track.h"
#include "platform/machine/pit.h"

namespace pc {

enum class OutputKind { kSpeaker, kDac };

// An instant on the frame clock: clocks + fraction / rate_hz PIT clocks, fraction < rate_hz.
// Frame boundaries fall between PIT clocks; keeping the remainder as an integer makes the
// frame clock exact, so any number of windows adds up to the same time as one long window.
struct FramePosition {
  std::uint64_t clocks = 0;
  std::uint32_t fraction = 0;
};

// The exact average of a piecewise-constant level over consecutive frames of 1 / rate_hz s
// starting at `start`: `base_level` holds until the first of `changes` (in time order), each
// change from its own clock on; a change before `start` counts from `start`. A pulse of
// 5 clocks inside a frame of 24.858 clocks adds 5 / 24.858 of its level to that frame.
// Returns how many of `changes` fall inside the frames (the ones the window has used up).
std::size_t IntegrateLevels(float base_level,
                            std::span<const LevelChange> changes,
                            FramePosition start,
                            std::uint32_t rate_hz,
                            std::span<float> frames);

// The same one frame at a time, inline, for a loop that filters each frame as it comes: the
// renderer's output stage is a chain of dependent operations, and the integration then runs
// beside it instead of in a pass of its own. `frames` is the window's length.
class LevelIntegrator {
 public:
  LevelIntegrator(float base_level,
                  std::span<const LevelChange> changes,
                  FramePosition start,
                  std::uint32_t rate_hz,
                  std::size_t frames)
      : changes_(changes),
        start_(start),
        rate_(rate_hz),
        // A change at or after this clock lies past the window (checked before multiplying).
        past_clocks_(start.clocks + (start.fraction + static_cast<std::uint64_t>(frames) * kPitClockHz) / rate_hz + 1),
        level_(base_level),
        next_(PositionOf(0)) {}

  // The next frame's average level.
  float Next() {
    const std::uint64_t frame_end = frame_start_ + kPitClockHz;
    float average = level_;  // no change inside: the common case
    if (next_ < frame_end) {
      double sum = 0.0;
      std::uint64_t at = frame_start_;
      do {
        sum += static_cast<double>(level_) * static_cast<double>(next_ - at);
        at = next_;
        level_ = changes_[index_].level;
        next_ = PositionOf(++index_);
      } while (next_ < frame_end);
      sum += static_cast<double>(level_) * static_cast<double>(frame_end - at);
      average = static_cast<float>(sum / static_cast<double>(kPitClockHz));
    }
    frame_start_ = frame_end;
    return average;
  }
  // How many of the changes the frames so far have used up.
  std::size_t used() const { return index_; }

 private:
  // Positions inside the window are counted in units of 1 / (kPitClockHz * rate_hz) s from its
  // start: a frame is kPitClockHz units, a PIT clock rate_hz units, so every boundary is an
  // integer.
  std::uint64_t PositionOf(std::size_t index) const {
    if (index >= changes_.size()) return kBeyond;
    const std::uint64_t t = changes_[index].time_clocks;
    if (t <= start_.clocks) return 0;  // at or before the window start: holds from the start
    if (t >= past_clocks_) return kBeyond;
    return (t - start_.clocks) * rate_ - start_.fraction;
  }
  static constexpr std::uint64_t kBeyond = ~std::uint64_t{0};

  std::span<const LevelChange> changes_;
  FramePosition start_;
  std::uint64_t rate_;
  std::uint64_t past_clocks_;
  float level_;
  std::size_t index_ = 0;
  std::uint64_t next_;
  std::uint64_t frame_start_ = 0;
};

// The renderer owns the frame clock. The audio thread asks WindowEnd(n) for the end of its
// next n frames, runs the machine through every event before that clock, then calls
// Render(n frames); changes at times before WindowEnd(n) are in those frames, the rest wait.
//
// Render reads and consumes the level tracks: call it with the machine's lock held, the same
// lock the device models hold while they append changes. Add every channel before the first
// Render: the gains are shared out over all channels.
class SoundRenderer {
 public:
  static constexpr std::uint32_t kMaxRateHz = 1000000;

  explicit SoundRenderer(std::uint32_t rate_hz, std::uint64_t start_clocks = 0);

  // Adds a device; the track must outlive the renderer. Returns the channel number.
  int AddChannel(OutputKind kind, LevelTrack* track);

  std::uint32_t rate_hz() const { return rate_hz_; }
  float gain(int channel) const;
  FramePosition position() const { return position_; }  // the start of the next frame

  // The first PIT clock after the next `frames` frames: every change before it falls inside.
  std::uint64_t WindowEnd(std::size_t frames) const;
  // How many whole frames from the current position end at or before `time_clocks`.
  std::size_t FramesUntil(std::uint64_t time_clocks) const;

  // Renders the next frames.size() frames, consumes the tracks up to WindowEnd(frames.size())
  // and moves the frame clock on.
  void Render(std::span<float> frames);
  // The same for an output nobody hears: consumes the tracks up to WindowEnd(frames) and moves
  // the frame clock on, computing nothing. The output stages keep the state they had.
  void Skip(std::size_t frames);

 private:
  void MoveOn(std::size_t frames);  // the frame clock past the next `frames` frames

  // DC blocker (one-pole high-pass) followed by a biquad low-pass, in double precision.
  struct OutputStage {
    double hp_coefficient = 0.0;
    double hp_last_in = 0.0;
    double hp_last_out = 0.0;
    double b0 = 0.0, b1 = 0.0, b2 = 0.0, a1 = 0.0, a2 = 0.0;
    double s1 = 0.0, s2 = 0.0;  // transposed direct form II state

    // kSecondOrder false is the speaker's first-order low-pass (b2 and a2 are 0): s2 stays
    // 0, and leaving out its terms changes at most the sign of a zero in s1, which no frame
    // shows. It takes an addition off the chain that carries over from frame to frame.
    template <bool kSecondOrder = true>
    double Step(double x) {
      const double h = hp_coefficient * (hp_last_out + x - hp_last_in);
      hp_last_in = x;
      hp_last_out = h;
      const double y = b0 * h + s1;
      if constexpr (kSecondOrder) {
        s1 = b1 * h - a1 * y + s2;
        s2 = b2 * h - a2 * y;
      } else {
        s1 = b1 * h - a1 * y;
      }
      return y;
    }
    bool AtRest(float level) const {
      return hp_last_out == 0.0 && s1 == 0.0 && s2 == 0.0 && hp_last_in == static_cast<double>(level);
    }
    void FlushTiny();
  };

  struct Channel {
    OutputKind kind;
    LevelTrack* track;
    OutputStage stage;
    float gain = 0.0f;
    bool silent = false;  // in the current Render: settled, with no change inside the window
  };

  OutputStage MakeStage(OutputKind kind) const;
  void ShareGains();

  std::uint32_t rate_hz_;
  FramePosition position_;
  std::vector<Channel> channels_;
};

}  // namespace pc
