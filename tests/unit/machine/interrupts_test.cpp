// Vectors and handlers, the BIOS clock tick, the interrupt flag and emulated time on the fast
// clock, where the foreground is the time driver and every run is deterministic.
#include <cstdint>
#include <functional>
#include <set>
#include <stdexcept>
#include <vector>

#include <gtest/gtest.h>

#include "unit/machine/machine_fixture.h"

namespace {

using machine_test::TestPc;
using pc::FarAddress;
using pc::kPitClockHz;

constexpr std::uint64_t kTick = 65536;  // BIOS clock period at power-on, in PIT clocks

class InterruptsTest : public ::testing::Test {
 protected:
  // Hooks INT 08h as the system's timer code does: note the time, then chain to the BIOS.
  void HookTimer(const std::function<void()>& before_chain = nullptr) {
    bios_tick_ = cpu().GetVector(0x08);
    cpu().SetVector(0x08, cpu().RegisterHandler("test tick", [this, before_chain] {
      tick_times_.push_back(machine().Now());
      if (before_chain) before_chain();
      cpu().CallInterruptHandler(bios_tick_);
    }));
  }
  pc::Machine& machine() { return pc_.machine; }
  pc::Cpu& cpu() { return pc_.machine.cpu(); }

  TestPc pc_;
  FarAddress bios_tick_;
  std::vector<std::uint64_t> tick_times_;
};

TEST_F(InterruptsTest, PowerOnVectorsPointAtTheIretStubOrTheBios) {
  EXPECT_EQ(machine().memory().Read8(pc::kIretStub), pc::kIretOpcode);
  for (int n = 0; n < 256; ++n) {
    const FarAddress vector = cpu().GetVector(static_cast<std::uint8_t>(n));
    if (n == 0x08 || n == 0x09) {
      EXPECT_EQ(vector.segment, pc::kRomSegment) << n;
      EXPECT_FALSE(cpu().PointsAtIret(vector)) << n;
    } else {
      EXPECT_EQ(vector, pc::kIretStub) << n;
    }
  }
  EXPECT_NE(cpu().GetVector(0x08), cpu().GetVector(0x09));
  cpu().Interrupt(0x33);  // no driver there: the IRET returns at once
}

TEST_F(InterruptsTest, HandlersHaveAddressesOfTheirOwnInTheVectorTable) {
  std::vector<std::string> calls;
  std::set<std::uint64_t> addresses;
  std::vector<FarAddress> handlers;
  for (int i = 0; i < 3; ++i) {
    handlers.push_back(cpu().RegisterHandler("h", [&calls, i] { calls.push_back("h" + std::to_string(i)); }));
    addresses.insert(handlers.back().Linear());
  }
  EXPECT_EQ(addresses.size(), 3u);
  cpu().SetVector(0x60, handlers[1]);
  // The vector is the far pointer at 0000:0180, offset first.
  EXPECT_EQ(machine().memory().ReadFar(FarAddress{0, 0x60 * 4}), handlers[1]);
  machine().memory().WriteFar(FarAddress{0, 0x61 * 4}, handlers[2]);
  EXPECT_EQ(cpu().GetVector(0x61), handlers[2]);
  cpu().Interrupt(0x60);
  cpu().Interrupt(0x61);
  cpu().CallInterruptHandler(handlers[0]);
  EXPECT_EQ(calls, (std::vector<std::string>{"h1", "h2", "h0"}));

  // A vector aimed at any CFh byte means "no driver"; one aimed at nothing is a fault of ours.
  machine().memory().Write8(FarAddress{0x9000, 0x10}, pc::kIretOpcode);
  EXPECT_TRUE(cpu().PointsAtIret(FarAddress{0x9000, 0x10}));
  cpu().CallInterruptHandler(FarAddress{0x9000, 0x10});
  EXPECT_THROW(cpu().CallInterruptHandler(FarAddress{0x9000, 0x20}), std::logic_error);
}

TEST_F(InterruptsTest, BiosClockTicks18Point2TimesASecondFromPowerOn) {
  int user_ticks = 0;
  cpu().SetVector(0x1C, cpu().RegisterHandler("user tick", [&] { ++user_ticks; }));
  machine().AdvanceTo(kTick - 1);
  EXPECT_EQ(machine().bios().TickCount(), 0u);
  machine().AdvanceTo(kTick);
  EXPECT_EQ(machine().bios().TickCount(), 1u);
  EXPECT_EQ(machine().pic().InService(), 0);  // the handler acknowledged the controller
  machine().AdvanceTo(10 * kPitClockHz);
  EXPECT_EQ(machine().bios().TickCount(), 182u);  // 10 s * 18.2065 Hz
  EXPECT_EQ(machine().memory().Read32(FarAddress{0x40, 0x6C}), 182u);
  EXPECT_EQ(user_ticks, 182);  // INT 1Ch once per tick
}

TEST_F(InterruptsTest, TickCountWrapsAtMidnight) {
  machine().memory().Write32(FarAddress{0x40, pc::kBdaTickCount}, pc::kTicksPerDay - 1);
  machine().AdvanceTo(kTick);
  EXPECT_EQ(machine().bios().TickCount(), 0u);
  EXPECT_EQ(machine().memory().Read8(FarAddress{0x40, pc::kBdaMidnight}), 1);
}

TEST_F(InterruptsTest, EachIrq0RunsAtItsOwnTime) {
  HookTimer();
  pc_.SetTimerDivisor(1000);
  const std::uint64_t start = machine().Now();  // the time of the last byte of the divisor
  machine().AdvanceTo(start + 4500);
  EXPECT_EQ(tick_times_, (std::vector<std::uint64_t>{start + 1000, start + 2000, start + 3000, start + 4000}));
  EXPECT_EQ(machine().Now(), start + 4500);
}

TEST_F(InterruptsTest, DisabledInterruptsLeaveOnePendingTickForTheEnable) {
  HookTimer();
  cpu().DisableInterrupts();
  EXPECT_FALSE(cpu().InterruptsEnabled());
  machine().AdvanceTo(5 * kTick + 10);  // five ticks fall due
  machine().SafePoint();
  EXPECT_TRUE(tick_times_.empty());
  EXPECT_EQ(machine().pic().Requests() & 1, 1);
  cpu().DisableInterrupts();  // a second disable is no deeper
  const std::uint64_t enabled_at = machine().Now();
  cpu().EnableInterrupts();
  EXPECT_TRUE(cpu().InterruptsEnabled());
  EXPECT_EQ(machine().bios().TickCount(), 1u);  // the latched request only, at once
  ASSERT_EQ(tick_times_.size(), 1u);
  EXPECT_EQ(tick_times_[0], enabled_at);
  machine().AdvanceTo(6 * kTick);  // the timer kept its schedule
  EXPECT_EQ(tick_times_.back(), 6 * kTick);
}

TEST_F(InterruptsTest, MaskedIrq0LeavesOnePendingTickForTheUnmask) {
  HookTimer();
  machine().Out(pc::kPicData, 0xFD);  // IRQ 0 masked, keyboard not
  machine().AdvanceTo(3 * kTick + 10);
  EXPECT_TRUE(tick_times_.empty());
  machine().Out(pc::kPicData, 0xFC);
  EXPECT_EQ(tick_times_.size(), 1u);  // delivered as the unmask takes effect
  EXPECT_EQ(machine().bios().TickCount(), 1u);
  machine().AdvanceTo(4 * kTick);
  EXPECT_EQ(machine().bios().TickCount(), 2u);
}

TEST_F(InterruptsTest, CodeInsideATickMayDisableAndEnable) {
  std::vector<bool> seen;
  HookTimer([&] {
    seen.push_back(cpu().InterruptsEnabled());  // a handler starts with interrupts off
    cpu().EnableInterrupts();
    seen.push_back(cpu().InterruptsEnabled());
    cpu().DisableInterrupts();
    seen.push_back(cpu().InterruptsEnabled());
    cpu().EnableInterrupts();  // and may return with them on
  });
  machine().AdvanceTo(2 * kTick);
  EXPECT_EQ(seen, (std::vector<bool>{false, true, false, false, true, false}));
  EXPECT_EQ(machine().bios().TickCount(), 2u);
  EXPECT_TRUE(cpu().InterruptsEnabled());  // the foreground's own flag is untouched
  cpu().DisableInterrupts();               // and still works as a lock
  cpu().EnableInterrupts();
  machine().AdvanceTo(3 * kTick);
  EXPECT_EQ(machine().bios().TickCount(), 3u);
}

TEST_F(InterruptsTest, EveryForegroundSafePointIsOneClockOnTheFastClock) {
  const std::uint64_t start = machine().Now();
  machine().SafePoint();
  EXPECT_EQ(machine().Now(), start + 1);
  (void)machine().In(0x3DA);
  machine().Out(0x80, 0);
  EXPECT_EQ(machine().Now(), start + 3);
  machine().console().Write("x");
  EXPECT_EQ(machine().Now(), start + 4);
}

TEST_F(InterruptsTest, IdleTurnsPaceTheFastClock) {
  const std::uint64_t start = machine().Now();
  for (int i = 0; i < 40000; ++i) machine().Idle();
  EXPECT_EQ(machine().Now() - start, kPitClockHz);  // 40000 turns: one second exactly
  EXPECT_EQ(machine().bios().TickCount(), kPitClockHz / kTick);

  TestPc slow(pc::ClockMode::kFast, "idle=1000");
  for (int i = 0; i < 500; ++i) slow.machine.Idle();
  EXPECT_EQ(slow.machine.Now(), kPitClockHz / 2);
}

// A loop that counts its turns takes them in runs, each ending at the turn that does more
// than move the time (mostly the one that reaches a tick): the machine goes through the same
// times and ticks as turn by turn.
TEST(IdleTurns, MakeTheTurnsOfIdleCallsInRuns) {
  auto install = [](TestPc& pc, std::vector<std::uint64_t>& ticks) {
    pc.machine.cpu().SetVector(0x08, pc.machine.cpu().RegisterHandler("tick", [&pc, &ticks] {
      ticks.push_back(pc.machine.Now());
      pc.machine.Out(pc::kPicCommand, pc::kPicEndOfInterrupt);
    }));
    pc.SetTimerDivisor(75);
  };
  constexpr std::uint32_t kTurns = 20000;
  TestPc single;
  std::vector<std::uint64_t> single_ticks;
  install(single, single_ticks);
  for (std::uint32_t i = 0; i < kTurns; ++i) single.machine.Idle();

  TestPc runs;
  std::vector<std::uint64_t> run_ticks;
  install(runs, run_ticks);
  std::uint32_t calls = 0;
  for (std::uint32_t done = 0; done < kTurns; ++calls) {
    const std::uint32_t asked = std::min<std::uint32_t>(kTurns - done, 997);
    const std::uint32_t made = runs.machine.IdleTurns(asked);
    ASSERT_GE(made, 1u);
    ASSERT_LE(made, asked);
    done += made;
  }
  EXPECT_EQ(runs.machine.Now(), single.machine.Now());
  EXPECT_GT(single_ticks.size(), 7000u);
  EXPECT_EQ(run_ticks, single_ticks);
  EXPECT_LT(calls, kTurns / 2);  // 2.5 turns a tick at divisor 75: runs of two or three
}

TEST_F(InterruptsTest, DelayPassesItsMillisecondsOfEmulatedTime) {
  const std::uint64_t start = machine().Now();
  machine().Delay(100);
  EXPECT_NEAR(static_cast<double>(machine().Now() - start), kPitClockHz / 10.0, 200.0);
}

// The start-up of a real-clock machine runs ahead: safe points and delays move time as on the
// fast clock, with no time driver, until the program does something that can be seen to take
// time. Each of those ends it, once, with the listener.
TEST(StartUpAhead, MovesTimeLikeTheFastClockUntilTheProgramCanBeHeardOrWaits) {
  struct Case {
    const char* what;
    std::function<void(TestPc&)> end;
  };
  const std::vector<Case> cases = {
      {"timer count", [](TestPc& pc) { pc.SetTimerDivisor(75); }},
      {"beep", [](TestPc& pc) { pc.machine.Beep(1000, 0); }},
      {"idle turn", [](TestPc& pc) { pc.machine.Idle(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TestPc pc(pc::ClockMode::kReal);
    struct CountingAudio : pc::HostAudio {
      void StartUpAheadEnded() override { ++ends; }
      int ends = 0;
    } audio;
    int& ends = audio.ends;
    pc.machine.host().audio = &audio;
    pc.machine.RunStartUpAhead();
    ASSERT_TRUE(pc.machine.StartingUpAhead());

    // Three BIOS ticks counted the way a speed calibration counts them, and a DSP-style delay.
    const std::uint64_t start = pc.machine.Now();
    std::uint32_t turns = 0;
    while (pc.machine.bios().TickCount() < 3) {
      pc.machine.SafePoint();
      ++turns;
    }
    EXPECT_EQ(turns, 3 * kTick - start);  // one PIT clock a safe point, exactly as on the fast clock
    const std::uint64_t before_delay = pc.machine.Now();
    pc.machine.Delay(3);
    EXPECT_NEAR(static_cast<double>(pc.machine.Now() - before_delay), 3 * kPitClockHz / 1000.0, 10.0);

    c.end(pc);
    EXPECT_FALSE(pc.machine.StartingUpAhead());
    EXPECT_EQ(ends, 1);
    // From here time is the time driver's: the foreground no longer moves it.
    const std::uint64_t after = pc.machine.Now();
    for (int i = 0; i < 1000; ++i) pc.machine.SafePoint();
    EXPECT_EQ(pc.machine.Now(), after);
    pc.machine.EndStartUpAhead();
    EXPECT_EQ(ends, 1);
  }
  // The fast clock has nothing to run ahead of.
  TestPc fast(pc::ClockMode::kFast);
  fast.machine.RunStartUpAhead();
  EXPECT_FALSE(fast.machine.StartingUpAhead());
}

TEST(FastClockKeys, KeysSettingTypesEachKeyAtItsTime) {
  TestPc pc(pc::ClockMode::kFast, "keys=0.25:a,0.5:Right,0.5:Esc");
  pc::Bios& bios = pc.machine.bios();
  std::vector<std::pair<double, std::uint16_t>> typed;
  for (int i = 0; i < 40000 && typed.size() < 3; ++i) {
    pc.machine.Idle();
    if (auto key = bios.TakeKey()) typed.emplace_back(double(pc.machine.Now()) / kPitClockHz, *key);
  }
  ASSERT_EQ(typed.size(), 3u);
  EXPECT_EQ(typed[0].second, 0x1E61);  // 'a'
  EXPECT_EQ(typed[1].second, 0x4D00);  // Right: character 0, scan 4Dh
  EXPECT_EQ(typed[2].second, 0x011B);  // Esc
  EXPECT_GE(typed[0].first, 0.25);
  EXPECT_LT(typed[0].first, 0.26);
  EXPECT_GE(typed[1].first, 0.5);
  EXPECT_LT(typed[2].first, 0.51);
}

TEST(FastClockKeys, AKeyDueBeforeTheProgramListensComesToItsHandler) {
  TestPc pc(pc::ClockMode::kFast, "keys=0.01:Esc");
  pc::Cpu& cpu = pc.machine.cpu();
  pc::Bios& bios = pc.machine.bios();
  // Past the key's time with the BIOS's own handler on INT 09h and no wait: the key is held.
  while (pc.machine.Now() < kPitClockHz / 50) pc.machine.SafePoint();
  EXPECT_FALSE(bios.PeekKey().has_value());
  // The program's hook goes in, as after emptying the BIOS buffer: the key comes to it.
  const FarAddress bios_keyboard = cpu.GetVector(0x09);
  std::vector<std::uint16_t> taken;
  cpu.SetVector(0x09, cpu.RegisterHandler("program's hook", [&] {
    cpu.CallInterruptHandler(bios_keyboard);
    if (auto key = bios.TakeKey()) taken.push_back(*key);
  }));
  for (int i = 0; i < 10; ++i) pc.machine.SafePoint();
  EXPECT_EQ(taken, std::vector<std::uint16_t>{0x011B});
}

TEST(FastClockKeys, ReadKeyWaitsForAKeyTypedLater) {
  TestPc pc(pc::ClockMode::kFast, "keys=2:Left");
  pc.host.input_ended = true;  // standard input at its end: the typed key still counts
  pc::Console& console = pc.machine.console();
  EXPECT_EQ(console.ReadKey(), 0);
  EXPECT_EQ(console.ReadKey(), 0x4B);
  EXPECT_GE(pc.machine.Now(), 2 * kPitClockHz);
  EXPECT_LT(pc.machine.Now(), 2 * kPitClockHz + kPitClockHz / 10);
  EXPECT_EQ(console.ReadKey(), '\r');  // nothing more can come now: a wait ends at once
  EXPECT_TRUE(console.KeyPressed());
}

class KeyboardTest : public ::testing::Test {
 protected:
  void Type(std::string_view name) {
    pc_.machine.keyboard().Type(pc::ScanCodesForKeyStroke(*pc::KeyStrokeForName(name)));
  }
  TestPc pc_;
};

TEST_F(KeyboardTest, EachScanCodeIsOneIrq1ThroughTheHookChain) {
  pc::Cpu& cpu = pc_.machine.cpu();
  const FarAddress bios_keyboard = cpu.GetVector(0x09);
  std::vector<std::uint8_t> seen;
  cpu.SetVector(0x09, cpu.RegisterHandler("hook", [&] {
    seen.push_back(pc_.machine.memory().Read8(FarAddress{0x40, pc::kBdaKeyboardFlags}));
    cpu.CallInterruptHandler(bios_keyboard);
  }));
  Type("A");                   // Shift make, A make, A break, Shift break
  EXPECT_EQ(seen.size(), 1u);  // the first code at once; one more at every safe point
  for (int i = 0; i < 10; ++i) pc_.machine.SafePoint();
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{0x00, 0x02, 0x02, 0x02}));  // left Shift down from the 2nd
  EXPECT_EQ(pc_.machine.memory().Read8(FarAddress{0x40, pc::kBdaKeyboardFlags}), 0x00);
  EXPECT_EQ(pc_.machine.bios().TakeKey(), std::optional<std::uint16_t>(0x1E41));
  EXPECT_FALSE(pc_.machine.bios().TakeKey());
  EXPECT_TRUE(pc_.machine.keyboard().Idle());
  EXPECT_EQ(pc_.machine.pic().InService(), 0);
}

TEST_F(KeyboardTest, ByteWaitsAtPort60hWhileIrq1IsHeldOff) {
  pc_.machine.cpu().DisableInterrupts();
  Type("x");
  EXPECT_EQ(pc_.machine.In(pc::kKeyboardStatus) & 1, 1);  // a byte waits
  EXPECT_FALSE(pc_.machine.bios().PeekKey());
  pc_.machine.cpu().EnableInterrupts();
  for (int i = 0; i < 4; ++i) pc_.machine.SafePoint();
  EXPECT_EQ(pc_.machine.bios().PeekKey(), std::optional<std::uint16_t>(0x2D78));
  EXPECT_EQ(pc_.machine.In(pc::kKeyboardStatus) & 1, 0);

  pc_.machine.Out(pc::kPicData, 0xFE);  // IRQ 1 masked at the controller
  Type("y");
  for (int i = 0; i < 4; ++i) pc_.machine.SafePoint();
  EXPECT_EQ(pc_.machine.bios().TakeKey(), std::optional<std::uint16_t>(0x2D78));
  EXPECT_FALSE(pc_.machine.bios().TakeKey());
  pc_.machine.Out(pc::kPicData, 0xFC);
  for (int i = 0; i < 4; ++i) pc_.machine.SafePoint();
  EXPECT_EQ(pc_.machine.bios().TakeKey(), std::optional<std::uint16_t>(0x1579));
}

}  // namespace
