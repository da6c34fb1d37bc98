// The shell from the D key: it runs inside the keyboard interrupt with the hook lifted, the
// sample plays on meanwhile, and afterwards the hook is back and the sample plays on at its
// speed from where it got to.
#include <gtest/gtest.h>

#include "driver/keyboard_hook.h"
#include "platform/machine/scan_codes.h"
#include "unit/shell/shell_rig.h"

namespace shell_test {
namespace {

struct KeyRig : ShellRig {
  KeyRig() : keyboard(machine(), transport, playback, blaster, program) {
    program.FileLoaded = true;
    keyboard.KeyboardInit();
    program.ShellProcedure = [this] { shell.TextShellProcedure(); };
    Play(400000);
    keyboard.HookKeyboard();
  }
  // Types the key and runs the foreground until its action has run.
  void Press(const char* name) {
    const std::vector<std::uint8_t> codes = pc::ScanCodesForKeyStroke(*pc::KeyStrokeForName(name));
    machine().keyboard().Type(codes);
    for (int i = 0; i < 100; ++i) machine().Idle();
  }
  // Runs the foreground for `seconds` of emulated time.
  void RunFor(double seconds) {
    const std::uint64_t end = machine().Now() + static_cast<std::uint64_t>(seconds * pc::kPitClockHz);
    while (machine().Now() < end) machine().Idle();
  }

  vox::Keyboard keyboard;  // with the rig's ProgramState
};

TEST(ShellKey, RunsInsideTheKeyboardInterruptWithTheHookLifted) {
  KeyRig rig;
  pc::FarAddress vector_during;
  rig.during_exec = [&] { vector_during = rig.machine().cpu().GetVector(vox::kKeyboardVector); };
  rig.Press("D");
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(vector_during, rig.keyboard.SavedKeyboardVector);
  EXPECT_TRUE(rig.calls[0].interrupts_enabled);
  EXPECT_EQ(rig.calls[0].tail, "");
  EXPECT_EQ(rig.machine().cpu().GetVector(vox::kKeyboardVector), rig.keyboard.HookAddress());
  EXPECT_EQ(rig.status_boxes_drawn, 1);
}

// Disabled until the machine keeps a handler's clock up with emulated time: a handler that
// enabled interrupts and ran on for a second (this shell) stamps its later port writes with
// its entry time, so the timer rate set after the shell replays every tick since then (the
// sample jumps on by a second's worth). The fix belongs in Cpu::DisableInterrupts.
TEST(ShellKey, SamplePlaysOnAtItsSpeedDuringAndAfterTheShell) {
  // The child takes a second; the sample plays 8000 bytes a second throughout, never more.
  KeyRig rig;
  rig.during_exec = [&] {
    const std::uint64_t end = rig.machine().Now() + pc::kPitClockHz;
    while (rig.machine().Now() < end) rig.machine().AdvanceTo(rig.machine().Now() + pc::kPitClockHz / 200);
  };
  rig.RunFor(0.5);
  const std::int32_t before = rig.transport.CurrentPosition();
  const std::uint64_t start = rig.machine().Now();
  rig.Press("D");
  rig.RunFor(0.5);
  const double seconds = static_cast<double>(rig.machine().Now() - start) / pc::kPitClockHz;
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_GT(seconds, 1.4);
  EXPECT_NEAR(rig.transport.CurrentPosition() - before, seconds * 8000, 200);
}

}  // namespace
}  // namespace shell_test
