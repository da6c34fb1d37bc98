// The engine on the real clock: a time driver thread delivers the timer ticks on the monotonic
// clock, as the audio thread does, while the foreground works the transport as the keys do.
// Built and run once more under ThreadSanitizer in CI.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "unit/engine/engine_rig.h"

namespace {

using engine_test::EngineRig;

// Moves emulated time along with real time, a millisecond at a time.
class TimeDriver {
 public:
  explicit TimeDriver(pc::Machine& machine) : machine_(machine), thread_([this] { Run(); }) {}
  ~TimeDriver() { Stop(); }
  // Runs twice when a test stops the driver itself, the second time from the destructor; the
  // joinable check makes the second call do nothing.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  // Each target time is computed from the start, not from the last step, so sleeps that last too
  // long do not add up to a drift.
  void Run() {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now();
    const std::uint64_t start_clocks = machine_.Now();
    // Relaxed order is enough, as the flag hands over no other data; the join in Stop orders the
    // rest.
    while (!stop_.load(std::memory_order_relaxed)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
      // Multiplying before dividing keeps the fractions of a clock. One millisecond is about 1193
      // clocks, so at a timer rate of 15909 a step brings about 16 ticks in one go.
      machine_.AdvanceTo(start_clocks + static_cast<std::uint64_t>(elapsed_ns) * pc::kPitClockHz / 1000000000u);
    }
  }

  pc::Machine& machine_;
  std::atomic<bool> stop_{false};
  // Must stay the last member: members are initialised in the order of declaration, and the thread
  // uses machine_ and stop_ as soon as it starts.
  std::thread thread_;
};

TEST(EngineThreadsTest, TheForegroundWorksTheTransportWhileTicksRunOnTheDriverThread) {
  constexpr std::int32_t kLength = 300000;
  EngineRig rig("lpt=378 dac=300 blaster=220", false, pc::ClockMode::kReal);
  rig.LaySample(EngineRig::Ramp(kLength));
  // Declared after the rig, so it is destroyed first, and the thread is joined before the machine
  // goes away, even when an ASSERT leaves the test early.
  TimeDriver driver(rig.machine());
  rig.Init();
  ASSERT_TRUE(rig.blaster.BlasterDetected);
  rig.playback.StartPlayback(EngineRig::kSampleStart, kLength, 11025, 1);

  // The fixed seed repeats the order of the actions, but not how they interleave with the ticks.
  std::mt19937 random(12345);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  int actions = 0;
  const vox::DeviceCode devices[] = {0, 1, 5, 7, 0x300};
  const std::uint16_t rates[] = {8007, 11025, 15909, 44100};
  while (std::chrono::steady_clock::now() < deadline) {
    switch (random() % 9) {
      case 0:
        rig.playback.PausePlayback();
        break;
      case 1:
      case 2:
        rig.playback.ResumePlayback();
        break;
      case 3:
        // Gives 1..299999, so a seek stays inside the sample.
        rig.transport.SeekPosition(static_cast<std::int32_t>(1 + random() % (kLength - 1)));
        break;
      case 4:
        rig.transport.SetSpeed(static_cast<std::uint16_t>(rig.state().Speed + 100));
        // The second speed, 0..59999, replaces the first at once. Zero is allowed and makes the
        // position stand still.
        rig.transport.SetSpeed(static_cast<std::uint16_t>(random() % 60000));
        break;
      case 5:
        rig.playback.ChangeDevice(devices[random() % 5]);
        break;
      case 6:
        rig.playback.SetTimerRate(rates[random() % 4]);
        break;
      case 7:
        rig.transport.HomePosition();
        break;
      case 8:  // the Sound Blaster reset key
        rig.playback.PausePlayback();
        rig.blaster.InitBlasterDsp();
        rig.playback.ResumePlayback();
        break;
    }
    // Read while ticks may be moving the position. A block base and an offset taken from different
    // moments could give a value outside the sample.
    const std::int32_t position = rig.transport.CurrentPosition();
    ASSERT_GE(position, 0);
    ASSERT_LT(position, kLength);
    ++actions;
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  // The loop may have ended on a pause; resuming makes sure the stop below meets a running
  // playback.
  rig.playback.ResumePlayback();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rig.playback.StopIfPlaying();
  // With the thread joined, no tick can change the state during the checks below.
  driver.Stop();

  EXPECT_GT(actions, 100);
  EXPECT_TRUE(rig.state().Ended);
  EXPECT_FALSE(rig.state().Playing);
  // Vector 0x08 is the timer interrupt; after the stop it must no longer lead to the engine's
  // tick.
  EXPECT_NE(rig.machine().cpu().GetVector(0x08), rig.pump.TimerTickAddress());
  std::size_t changes = 0;
  {
    std::lock_guard lock(rig.machine().bus().Lock());
    // The sum covers every output, since the loop kept changing devices and no single one got all
    // the ticks.
    for (const pc::SoundHardware::Output& output : rig.sound.Outputs()) changes += output.track->pending_count();
  }
  EXPECT_GT(changes, 1000u) << "the ticks played";
}

}  // namespace
