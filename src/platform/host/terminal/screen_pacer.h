#pragma once
// When a frame of the live text screen goes out, and how long the foreground sleeps at a time.
// Pure: every decision takes the time it is made at, so a test drives it on a clock of its own.
//
// Frames follow the keys at once: for a while after input (or while a presenter is polled in
// the waits) the screen is drawn at every wait of the foreground, which sleeps in short chunks,
// and at most 60 times a second at its safe points. Otherwise the program's own changes (a
// counter, a bar) are gathered into 3 frames a second, and the foreground sleeps in long chunks:
// each write costs the terminal more than its bytes do. A steady frame goes out at the wait
// that ends a chunk of the foreground's work, so each one shows the whole chunk; at a safe
// point only when the foreground has not waited for half an interval more than that (a load,
// a loop that never waits).
#include <chrono>

namespace host {

class ScreenPacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Duration = Clock::duration;

  static constexpr Duration kFrameInterval = std::chrono::microseconds(1000000 / 60);
  static constexpr Duration kResponsiveTime = std::chrono::seconds(1);
  static constexpr Duration kSteadyFrameInterval = std::chrono::milliseconds(333);
  static constexpr std::chrono::milliseconds kResponsiveChunk{50};
  static constexpr std::chrono::milliseconds kSteadyChunk{333};

  enum class At {
    kSafePoint,  // the foreground is at work
    kWait,       // the foreground is about to sleep
  };

  // Input came from the user (a key, a mouse report), or the screen just came up.
  void Input(Clock::time_point now) { last_input_ = now; }
  // The next decision draws whatever the time (a resize, a continue, the screen taken again).
  void RepaintNow() { repaint_ = true; }
  // A presenter that is polled in the waits keeps the pace responsive.
  void SetAlwaysResponsive(bool on) { always_responsive_ = on; }

  bool Due(Clock::time_point now, At at) const;
  void Shown(Clock::time_point now) {
    last_frame_ = now;
    repaint_ = false;
  }
  // How long the foreground's paced loops sleep at a time.
  std::chrono::milliseconds Chunk(Clock::time_point now) const {
    return Responsive(now) ? kResponsiveChunk : kSteadyChunk;
  }
  bool Responsive(Clock::time_point now) const { return always_responsive_ || now - last_input_ < kResponsiveTime; }

 private:
  Clock::time_point last_frame_{};
  Clock::time_point last_input_{};
  bool repaint_ = false;
  bool always_responsive_ = false;
};

}  // namespace host
