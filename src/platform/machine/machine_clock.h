#pragma once
// Emulated time and the pacing of the foreground: the machine's clock in PIT clocks, the start-up
// ahead of it, the fast clock's quiet window (the moves of time that need nothing but the new
// time), Idle's pacing step and chunks, and the pacing of the host's poll.
//
// Threads. The foreground is the program's thread (safe points, Idle, port access outside a
// tick). The time driver moves time: the audio sink's thread on the real clock, the foreground
// itself on the fast clock and while the start-up runs ahead. Each member below says which
// thread may call it: "any thread", "the time driver", or "foreground" (which on the fast
// clock is the only thread there is). Only the time and the start-up flag are shared; the
// rest is the foreground's alone and takes no lock.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/machine/host.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/pit.h"

namespace pc {

// The host is polled about once a millisecond; the clock that tells is read every so many safe
// points, which on the fast clock come hundreds of times as often for the same real time.
inline constexpr std::uint32_t kFastSafePointsPerClockRead = 1024;
inline constexpr std::uint32_t kRealSafePointsPerClockRead = 16;

class MachineClock {
 public:
  MachineClock(ClockMode mode, std::uint32_t idle_turns_per_second)
      : fast_(mode == ClockMode::kFast),
        idle_turns_per_second_(idle_turns_per_second),
        idle_step_clocks_(kPitClockHz / idle_turns_per_second),
        idle_step_remainder_(kPitClockHz % idle_turns_per_second) {}
  MachineClock(const MachineClock&) = delete;
  MachineClock& operator=(const MachineClock&) = delete;

  // --- Any thread ---

  // Emulated time in PIT clocks.
  std::uint64_t Now() const { return now_.load(std::memory_order_acquire); }
  // The time itself, for the processor's handlers to stamp their port accesses on.
  const std::atomic<std::uint64_t>* NowSource() const { return &now_; }
  bool Fast() const { return fast_; }
  bool StartingUpAhead() const { return starting_up_ahead_.load(std::memory_order_acquire); }

  // --- The time driver ---

  // Moves time forward to `time`; a time before Now() leaves it. On the real clock the
  // foreground may move it too while it starts up ahead, so the move is an exchange.
  void MoveForwardTo(std::uint64_t time) {
    std::uint64_t current = now_.load(std::memory_order_relaxed);
    if (fast_) {
      if (current < time) now_.store(time, std::memory_order_release);  // nobody else writes it
      return;
    }
    while (current < time && !now_.compare_exchange_weak(current, time, std::memory_order_acq_rel)) {
    }
  }

  // --- Foreground ---

  // Start-up ahead (see Machine::RunStartUpAhead): begun before the time driver starts, on
  // the real clock only; EndStartUpAhead is true for the one call that ended it.
  void BeginStartUpAhead() {
    if (!fast_) starting_up_ahead_.store(true, std::memory_order_release);
  }
  bool EndStartUpAhead() { return starting_up_ahead_.exchange(false, std::memory_order_acq_rel); }

  // The foreground's own time for a port access outside a handler: a bus cycle after its last
  // one, and never behind the machine's time.
  std::uint64_t StampForegroundAccess(std::uint64_t bus_cycle_clocks) {
    foreground_clock_ = std::max(foreground_clock_ + bus_cycle_clocks, Now());
    return foreground_clock_;
  }

  // Fast clock: the foreground is the only writer of the time, so a move is a plain store.
  void StepTo(std::uint64_t time) { now_.store(time, std::memory_order_release); }

  // Fast clock: the quiet window. Moves of time before its end need no more than the new time:
  // no IRQ 0, audio window or scheduled key falls before it. It was asked of one audio output;
  // another one (attached later) is asked at once.
  bool QuietFor(const HostAudio* audio) const { return audio == quiet_audio_; }
  bool QuietBefore(std::uint64_t time) const { return time < quiet_until_; }
  // A write to the PIT may bring IRQ 0 sooner: the window is gone until it is renewed.
  void EndQuietWindow() { quiet_until_ = 0; }
  // After a move of time to Now() that reached the next IRQ 0 at `next_irq`: the audio output
  // hears of the move when its window has come (or it is another one), and the window runs to
  // the first of the next IRQ 0, the output's next window and the next scheduled key.
  void RenewQuietWindow(std::uint64_t next_irq, std::uint64_t next_key, HostAudio* audio) {
    if (audio != quiet_audio_ || Now() >= audio_due_) {
      audio_due_ = audio ? audio->ForegroundMovedTime(Now()) : kNever;
      quiet_audio_ = audio;
    }
    quiet_until_ = std::min(std::min(next_irq, audio_due_), next_key);
  }

  // Fast clock: a safe point that only moves the time counts towards the host's poll; false
  // when the poll's count is up, and the safe point has to do the rest.
  bool CountQuietSafePoint() { return ++safe_points_since_clock_ < kFastSafePointsPerClockRead; }
  // A full safe point: true when the host's poll is due (a millisecond since the last one, the
  // clock read every so many safe points; reading it costs more than the rest of a safe point).
  bool HostPollDue() {
    const std::uint32_t per_clock_read = fast_ ? kFastSafePointsPerClockRead : kRealSafePointsPerClockRead;
    if (++safe_points_since_clock_ < per_clock_read) return false;
    safe_points_since_clock_ = 0;
    const auto real_now = std::chrono::steady_clock::now();
    if (real_now - last_poll_ < std::chrono::milliseconds(1)) return false;
    last_poll_ = real_now;
    return true;
  }

  // The host's poll at the next full safe point, whatever the count and the real time since
  // the last one: the adapter switched between text and graphics, and the host chooses how to
  // show the picture then (on the fast clock a short graphics screen can pass between polls).
  void PollHostSoon() {
    safe_points_since_clock_ = fast_ ? kFastSafePointsPerClockRead : kRealSafePointsPerClockRead;
    last_poll_ = {};
  }

  // Fast clock: the pacing step of Idle's next turn, kPitClockHz / idle= with the remainder
  // carried (a turn's safe point moves time by it, not by a clock on top). Most turns carry,
  // irregularly: arithmetic instead of a branch to mispredict.
  std::uint64_t NextIdleStep() { return NextIdleStep(idle_carry_); }

  // Fast clock: up to `turns` (at least 1) turns of Idle that only move the time, stopping at
  // the first that would do more (its time not yet moved, its step in `loud_step`). The turns
  // run on locals, stored once at the end: the foreground is the only thread, so nobody sees
  // the time between them, and the loop is not held up by its own stores.
  struct QuietTurns {
    std::uint32_t done;       // turns made, the loud one included
    bool loud;                // the last turn needs a full safe point
    std::uint64_t loud_step;  // its step
  };
  QuietTurns MoveQuietTurns(std::uint32_t turns) {
    std::uint64_t time = Now();
    std::uint64_t carry = idle_carry_;
    std::uint32_t safe_points = safe_points_since_clock_;
    for (std::uint32_t done = 1;; ++done) {
      const std::uint64_t step = NextIdleStep(carry);
      const bool quiet = time + step < quiet_until_ && ++safe_points < kFastSafePointsPerClockRead;
      if (quiet) time += step;
      if (quiet && done < turns) continue;
      idle_carry_ = carry;
      safe_points_since_clock_ = safe_points;
      now_.store(time, std::memory_order_release);
      return {done, !quiet, step};
    }
  }

  // Real clock: Idle's pace. Its turns run in chunks of real time of the host's choice; the
  // last turn of a chunk waits for the chunk's end (a key ends the wait early).
  bool PaceChunkStarted() const { return chunk_turns_ != 0; }
  void StartPaceChunk(std::chrono::milliseconds chunk) {
    chunk_ = chunk;
    chunk_turns_ =
        std::max<std::uint32_t>(1, static_cast<std::uint32_t>(idle_turns_per_second_ * chunk.count() / 1000));
  }
  // Counts a turn: true for the chunk's last.
  bool PaceTurnEndsChunk() {
    if (++chunk_turn_ < chunk_turns_) return false;
    chunk_turn_ = 0;
    return true;
  }
  // At the end of a chunk: the real time it ends at. Far behind (or a first chunk), or far
  // ahead, the pace is kept from `real_now` on, so a late loop does not race to catch up.
  std::chrono::steady_clock::time_point NextPaceDeadline(std::chrono::steady_clock::time_point real_now) {
    pace_deadline_ += chunk_;
    if (pace_deadline_ < real_now - std::chrono::milliseconds(100) ||
        pace_deadline_ > real_now + std::chrono::seconds(1))
      pace_deadline_ = real_now;
    return pace_deadline_;
  }

 private:
  std::uint64_t NextIdleStep(std::uint64_t& idle_carry) const {
    idle_carry += idle_step_remainder_;
    const bool carried = idle_carry >= idle_turns_per_second_;
    idle_carry -= carried ? idle_turns_per_second_ : 0;
    return idle_step_clocks_ + (carried ? 1 : 0);
  }

  // Shared.
  std::atomic<std::uint64_t> now_{0};  // written by the time driver, read by both threads
  std::atomic<bool> starting_up_ahead_{false};
  // Read-only after construction.
  const bool fast_;
  const std::uint32_t idle_turns_per_second_;
  const std::uint64_t idle_step_clocks_;     // the fast clock's pacing step, kPitClockHz / idle=
  const std::uint64_t idle_step_remainder_;  //   and the rest
  // Foreground alone.
  std::uint64_t foreground_clock_ = 0;      // its own time, bus cycles ahead of now_
  std::uint64_t quiet_until_ = 0;           // the quiet window's end; 0 after a write to the PIT
  const HostAudio* quiet_audio_ = nullptr;  // the audio output the window asked
  std::uint64_t audio_due_ = 0;             // what it answered: no call is needed before
  std::uint64_t idle_carry_ = 0;            // the carry of the fast clock's pacing step
  std::uint32_t safe_points_since_clock_ = 0;
  std::chrono::steady_clock::time_point last_poll_{};
  std::uint32_t chunk_turn_ = 0;   // real clock: turns made of the current chunk
  std::uint32_t chunk_turns_ = 0;  //   the chunk's turns (0: none started)
  std::chrono::milliseconds chunk_{0};
  std::chrono::steady_clock::time_point pace_deadline_{};
};

}  // namespace pc
