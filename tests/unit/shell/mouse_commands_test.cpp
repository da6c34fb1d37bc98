// The file-manager build's mouse: the poll that turns a press of the left or the right button
// into Enter or Esc once, and the wait for a key or a click of the usage screens.
#include <gtest/gtest.h>

#include "display/mouse.h"
#include "driver/keyboard_hook.h"
#include "unit/shell/shell_rig.h"

namespace shell_test {
namespace {

struct MouseRig : ShellRig {
  explicit MouseRig(std::string_view machine_text = "blaster=none")
      : ShellRig(vox::Build::kFileManager, machine_text),
        keyboard(machine(), transport, playback, blaster, program),
        mouse(machine()) {
    program.FileLoaded = true;
    machine().mouse().Install();
    mouse.MouseInit();
    keyboard.KeyboardInit();
    Play(400000);
    keyboard.HookKeyboard();
  }
  vox::Keyboard keyboard;  // with the rig's ProgramState
  vox::Mouse mouse;
};

TEST(PollMouse, EachPressActsOnceAndOnlyTheLeftOrTheRightButtonAlone) {
  struct Step {
    std::uint16_t buttons;  // held when the poll runs
    bool playing, ended;    // afterwards
  };
  const std::vector<std::vector<Step>> sequences = {
      // Left held over several polls: one toggle; released and pressed again: another.
      {{1, false, false}, {1, false, false}, {1, false, false}, {0, false, false}, {1, true, false}},
      // Both buttons, the middle one, and left joining right: nothing.
      {{3, true, false}, {0, true, false}, {4, true, false}, {2, false, true}},
      {{2, false, true}},
  };
  for (const std::vector<Step>& steps : sequences) {
    MouseRig rig;
    for (std::size_t i = 0; i < steps.size(); ++i) {
      rig.machine().mouse().HostEvent(10, 5, steps[i].buttons);
      rig.keyboard.PollMouse(rig.mouse);
      SCOPED_TRACE(testing::Message() << "step " << i << " buttons " << steps[i].buttons);
      EXPECT_EQ(rig.state().Playing.load(), steps[i].playing);
      EXPECT_EQ(rig.state().Ended.load(), steps[i].ended);
    }
    EXPECT_EQ(rig.machine().In(pc::kPicData) & 0x02, 0);  // the keyboard interrupt is let through again
  }
}

TEST(PollMouse, AClickBetweenTwoPollsIsSeen) {
  MouseRig rig;
  rig.machine().mouse().HostEvent(10, 5, 1);
  rig.machine().mouse().HostEvent(10, 5, 0);
  rig.keyboard.PollMouse(rig.mouse);
  EXPECT_FALSE(rig.state().Playing.load());
  rig.keyboard.PollMouse(rig.mouse);  // released by now: no second toggle
  EXPECT_FALSE(rig.state().Playing.load());
}

TEST(PollMouse, WithoutADriverNothingHappens) {
  ShellRig base(vox::Build::kFileManager);
  vox::Mouse mouse(base.machine());
  mouse.MouseInit();  // INT 33h points at the IRET stub
  EXPECT_FALSE(mouse.MousePresent);
  std::uint16_t buttons = 9;
  EXPECT_FALSE(mouse.ResetMouse(buttons));
  EXPECT_EQ(buttons, 0);
  base.machine().mouse().HostEvent(1, 1, 1);
  EXPECT_EQ(mouse.ReadMouse().buttons, 0);
}

TEST(Mouse, DriverFunctionsResetShowAndPositionInPixels) {
  MouseRig rig;
  std::uint16_t buttons = 0;
  ASSERT_TRUE(rig.mouse.ResetMouse(buttons));
  EXPECT_EQ(buttons, 2);
  const std::uint8_t under = rig.pc.ScreenAttribute(40, 12);
  rig.mouse.ShowMouse();
  EXPECT_EQ(rig.pc.ScreenAttribute(40, 12), (under & 0x77) ^ 0x77);  // the cell's colours swapped
  rig.machine().mouse().HostEvent(3, 7, 2);
  EXPECT_EQ(rig.pc.ScreenAttribute(40, 12), under);  // the cursor moved on
  EXPECT_EQ(rig.pc.ScreenAttribute(3, 7), 0x70);     // 07h under it
  const vox::MouseState state = rig.mouse.ReadMouse();
  EXPECT_EQ(state.x, 24);
  EXPECT_EQ(state.y, 56);
  EXPECT_EQ(state.buttons, 2);
}

// WaitKeyOrClick on the fast clock, with keys= scheduling the mouse and the keys (in seconds
// from the machine's start); the time at which it returns tells which event ended it.
TEST(WaitKeyOrClick, EndsOnAKeyOrOneButtonAloneAfterAHeldButtonIsLetGo) {
  struct Case {
    const char* keys;
    bool held_on_entry;
    double ends_at;  // seconds
  };
  const Case cases[] = {
      {"0.1:Click1", false, 0.1},
      {"0.1:Click2", false, 0.1},
      {"0.1:Press1,0.1:Press2,0.3:Release1,0.3:Release2,0.5:Click2", false, 0.5},  // both together
      {"0.1:Click3,0.3:Click1", false, 0.3},                                       // the middle one
      {"0.2:Release1,0.4:Click1", true, 0.4},  // the click that ended the last wait does not count
      {"0.3:a,0.5:Click1", false, 0.3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    MouseRig rig(std::string("blaster=none keys=") + c.keys);
    rig.keyboard.UnhookKeyboard();  // the usage screens come before any hook
    if (c.held_on_entry) rig.machine().mouse().HostEvent(1, 1, 1);
    rig.mouse.WaitKeyOrClick();
    EXPECT_NEAR(static_cast<double>(rig.machine().Now()) / pc::kPitClockHz, c.ends_at, 0.01);
    EXPECT_FALSE(rig.machine().bios().PeekKey().has_value());  // a key that ended it is read
  }
}

}  // namespace
}  // namespace shell_test
