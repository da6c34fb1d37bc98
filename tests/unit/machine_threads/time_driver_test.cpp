// The machine with a real time driver: a second thread delivers IRQ 0 while the foreground
// runs, as the audio sink's thread does in the programs. Build this suite with
// -DVOXTANE_SANITIZE=thread too: every field both threads touch must be clean.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "unit/machine/machine_fixture.h"

namespace {

using machine_test::TestPc;
using pc::FarAddress;
using pc::kPitClockHz;
using Clock = std::chrono::steady_clock;

constexpr std::uint64_t kTick = 65536;

// Follows the monotonic clock: every 2 ms, emulated time moves to the real time elapsed.
class TimeDriver {
 public:
  explicit TimeDriver(pc::Machine& machine) : machine_(machine), start_(Clock::now()), thread_([this] { Run(); }) {}
  ~TimeDriver() { Stop(); }
  void Stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
  }
  std::uint64_t LastTime() const { return last_time_.load(); }
  double ElapsedSeconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }

 private:
  void Run() {
    while (!stop_.load()) {
      const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start_).count();
      const std::uint64_t time = static_cast<std::uint64_t>(elapsed_ns) * kPitClockHz / 1000000000;
      machine_.AdvanceTo(time);
      last_time_.store(time);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  pc::Machine& machine_;
  Clock::time_point start_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> last_time_{0};
  std::thread thread_;
};

// Waits (boundedly) until `done` holds.
template <typename Predicate>
bool WaitFor(Predicate done, std::chrono::milliseconds limit = std::chrono::milliseconds(3000)) {
  const auto deadline = Clock::now() + limit;
  while (!done()) {
    if (Clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class TimeDriverTest : public ::testing::Test {
 protected:
  // Hooks INT 08h: `body` runs in the tick before the BIOS handler (tick count, end of interrupt).
  void HookTimer(const std::function<void()>& body) {
    bios_tick_ = cpu().GetVector(0x08);
    cpu().SetVector(0x08, cpu().RegisterHandler("test tick", [this, body] {
      body();
      cpu().CallInterruptHandler(bios_tick_);
    }));
  }
  pc::Machine& machine() { return pc_.machine; }
  pc::Cpu& cpu() { return pc_.machine.cpu(); }
  std::uint32_t Ticks() { return machine().bios().TickCount(); }
  // The tick count read with interrupts off, as a program must while ticks run beside it.
  std::uint32_t StableTicks() {
    cpu().DisableInterrupts();
    const std::uint32_t ticks = Ticks();
    cpu().EnableInterrupts();
    return ticks;
  }

  TestPc pc_{pc::ClockMode::kReal};
  FarAddress bios_tick_;
};

TEST_F(TimeDriverTest, BiosClockTicks18Point2TimesASecondOnTheRealClock) {
  TimeDriver driver(machine());
  // Half a second's worth of ticks, however long a loaded machine takes to deliver them.
  ASSERT_TRUE(WaitFor([&] { return StableTicks() >= 9; }, std::chrono::milliseconds(60000)));
  driver.Stop();
  const double seconds = driver.ElapsedSeconds();
  // Every IRQ 0 up to the driver's last time was delivered, none twice, and none ahead of the
  // real clock: 18.2 a second at most.
  EXPECT_EQ(Ticks(), driver.LastTime() / kTick);
  EXPECT_LE(Ticks(), seconds * kPitClockHz / kTick + 1) << seconds << " s";
}

TEST_F(TimeDriverTest, IdleRunsFortyThousandTurnsASecond) {
  TimeDriver driver(machine());
  const auto start = Clock::now();
  const std::uint64_t emulated_start = machine().Now();
  for (int i = 0; i < 40000; ++i) machine().Idle();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double emulated = double(machine().Now() - emulated_start) / kPitClockHz;
  EXPECT_GT(seconds, 0.5);
  EXPECT_LT(seconds, 3.0);
  EXPECT_GT(emulated, 0.5);
  EXPECT_LT(emulated, 3.0);
}

TEST_F(TimeDriverTest, DisableWaitsForTheTickInProgress) {
  std::atomic<bool> entered{false}, disabling{false}, finished{false};
  HookTimer([&] {
    entered.store(true);
    WaitFor([&] { return disabling.load(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the foreground is in its disable now
    finished.store(true);
  });
  std::thread driver([&] { machine().AdvanceTo(kTick); });
  ASSERT_TRUE(WaitFor([&] { return entered.load(); }));
  disabling.store(true);
  cpu().DisableInterrupts();
  EXPECT_TRUE(finished.load());
  EXPECT_EQ(Ticks(), 1u);
  cpu().EnableInterrupts();
  driver.join();
}

TEST_F(TimeDriverTest, TicksLatchWhileDisabledOrMaskedAndComeWhenAllowed) {
  std::vector<std::thread::id> threads;  // guarded by the interrupt flag: only ticks touch it
  HookTimer([&] { threads.push_back(std::this_thread::get_id()); });

  cpu().DisableInterrupts();
  std::thread([&] { machine().AdvanceTo(5 * kTick); }).join();  // five ticks fall due
  EXPECT_EQ(Ticks(), 0u);
  EXPECT_EQ(machine().In(pc::kPicCommand) & 1, 1);  // one request latched in the controller
  cpu().EnableInterrupts();
  EXPECT_EQ(Ticks(), 1u);  // delivered at once, on the foreground that allowed it
  ASSERT_EQ(threads.size(), 1u);
  EXPECT_EQ(threads[0], std::this_thread::get_id());

  machine().Out(pc::kPicData, 0xFD);  // IRQ 0 masked at the controller
  std::thread([&] { machine().AdvanceTo(8 * kTick); }).join();
  EXPECT_EQ(Ticks(), 1u);
  machine().Out(pc::kPicData, 0xFC);
  EXPECT_EQ(Ticks(), 2u);

  std::thread::id driver_id;
  std::thread driver([&] {
    driver_id = std::this_thread::get_id();
    machine().AdvanceTo(9 * kTick);  // allowed: the driver's own thread runs it
  });
  driver.join();
  EXPECT_EQ(Ticks(), 3u);
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_EQ(threads[2], driver_id);
}

TEST_F(TimeDriverTest, CodeInsideATickOnTheDriverMayDisableAndEnable) {
  std::vector<bool> seen;
  HookTimer([&] {
    seen.push_back(cpu().InterruptsEnabled());
    cpu().EnableInterrupts();
    seen.push_back(cpu().InterruptsEnabled());
    cpu().DisableInterrupts();
    seen.push_back(cpu().InterruptsEnabled());
  });
  std::thread([&] { machine().AdvanceTo(2 * kTick); }).join();
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false, false, true, false}));
  EXPECT_EQ(Ticks(), 2u);
  EXPECT_TRUE(cpu().InterruptsEnabled());
  cpu().DisableInterrupts();  // the flag is free again for the foreground
  cpu().EnableInterrupts();
}

TEST_F(TimeDriverTest, FaultInATickOnTheDriverEndsTheProgramAtTheNextSafePoint) {
  HookTimer([] { throw pc::RunError(pc::kRunErrorDivisionByZero, "division by zero"); });
  std::thread([&] { machine().AdvanceTo(kTick); }).join();
  const int code = machine().runtime().Run([&] { machine().SafePoint(); }, nullptr);
  EXPECT_EQ(code, pc::kRunErrorDivisionByZero);
  machine().SafePoint();  // reported once
}

TEST_F(TimeDriverTest, ForegroundBesideAFastTimerStaysConsistent) {
  // 10 kHz ticks that touch memory and ports, against a foreground that holds them off, masks
  // them, programs the speaker and reads what the ticks wrote.
  std::atomic<bool> in_tick{false};
  const FarAddress counter{0x5000, 0};
  HookTimer([&] {
    in_tick.store(true);
    machine().memory().Write16(counter, static_cast<std::uint16_t>(machine().memory().Read16(counter) + 1));
    machine().Out(pc::kSystemControl, static_cast<std::uint8_t>(machine().In(pc::kSystemControl) ^ 0x02));
    in_tick.store(false);
  });
  pc_.SetTimerDivisor(119);
  TimeDriver driver(machine());
  std::uint32_t last = StableTicks();
  int disabled_windows = 0;
  // Enough turns to mix every kind of access with the ticks, and enough ticks to have raced
  // them: a loaded machine only takes longer. The deadline is for a timer that never ticks.
  const auto give_up = Clock::now() + std::chrono::seconds(60);
  for (int turn = 0; turn < 60 || Ticks() <= 100; ++turn) {
    ASSERT_LT(Clock::now(), give_up) << "the timer stopped ticking after " << Ticks() << " ticks";
    if (turn % 3 == 0) {
      cpu().DisableInterrupts();
      EXPECT_FALSE(in_tick.load());  // the tick in progress finished first
      const std::uint32_t held = Ticks();
      const std::uint16_t count = machine().memory().Read16(counter);
      ASSERT_TRUE(WaitFor([&] { return machine().In(pc::kPicCommand) & 1; }));  // a tick falls due
      EXPECT_FALSE(in_tick.load());
      EXPECT_EQ(Ticks(), held);
      EXPECT_EQ(machine().memory().Read16(counter), count);
      cpu().EnableInterrupts();
      EXPECT_GT(StableTicks(), held);  // the latched tick ran by the time the enable returns
      ++disabled_windows;
    } else if (turn % 3 == 1) {
      machine().Out(pc::kPicData, 0xFD);
      machine().Out(pc::kPitCommand, 0xB6);
      machine().Out(pc::kPitChannel2, static_cast<std::uint8_t>(turn));
      machine().Out(pc::kPitChannel2, 0x01);
      machine().Out(pc::kPicData, 0xFC);
    } else {
      for (int i = 0; i < 50; ++i) machine().Idle();
    }
    const std::uint32_t now = StableTicks();
    EXPECT_GE(now, last);
    last = now;
  }
  driver.Stop();
  EXPECT_GE(disabled_windows, 20);
  // Each tick counted once in the test's own counter too (16 bits wrap alike).
  EXPECT_EQ(machine().memory().Read16(counter), static_cast<std::uint16_t>(Ticks()));
}

}  // namespace
