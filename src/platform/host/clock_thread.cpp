/*
 * Drives emulated time from a background thread that wakes every 2 ms and advances the machine to
 * the matching clock count, until the destructor stops and joins it.
 */
#include "platform/host/clock_thread.h"

#include <chrono>

namespace host {

ClockThread::ClockThread(pc::Machine& machine) : machine_(machine), thread_([this] { Run(); }) {}

ClockThread::~ClockThread() {
  stop_ = true;
  thread_.join();
}

void ClockThread::Run() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  const std::uint64_t start_clocks = machine_.Now();
  constexpr auto kPeriod = std::chrono::milliseconds(2);
  Clock::time_point next = start;
  while (!stop_.load(std::memory_order_relaxed)) {
    next += kPeriod;
    std::this_thread::sleep_until(next);
    const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
    // Measured from the start, so rounding never accumulates; the 128-bit product keeps long runs
    // from overflowing.
    const auto elapsed_clocks =
        static_cast<std::uint64_t>(static_cast<unsigned __int128>(elapsed_ns) * pc::kPitClockHz / 1000000000u);
    machine_.AdvanceTo(start_clocks + elapsed_clocks);
  }
}

}  // namespace host
