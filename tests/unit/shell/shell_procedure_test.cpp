// The builds' shell procedures: the sample cut to the /B size and to leave the reserve for the
// command processor, the heap top behind the sample, the timer rates, the command used once,
// and each build's screen before and after the shell.
#include <gtest/gtest.h>

#include "unit/shell/shell_rig.h"

namespace shell_test {
namespace {

constexpr std::int32_t kPlayedMeanwhile = 3;  // bytes: the few ticks the port accesses let through
constexpr std::int32_t kRoomyLength = kHeapBytes - vox::ShellReserve - 1000;  // leaves more than the reserve

TEST(ShellProcedure, SampleCuts) {
  struct Case {
    const char* what;
    std::int32_t length;
    std::int32_t shell_buffer;  // /B, 0 = none
    std::int32_t position;      // where playback is when the shell starts
    std::int32_t cut_length;
    std::int32_t cut_position;
  };
  constexpr std::int32_t kReserveLimit = kHeapBytes - vox::ShellReserve;
  const Case cases[] = {
      {"room enough, no /B: not cut", kRoomyLength, 0, 5000, kRoomyLength, 5000},
      {"exactly the reserve left: not cut", kReserveLimit, 0, 5000, kReserveLimit, 5000},
      {"/B larger than the sample", 100000, 200000, 60000, 100000, 60000},
      {"/B equal to the sample", 100000, 100000, 60000, 100000, 60000},
      {"/B cuts, playing before it", 100000, 50000, 10000, 50000, 10000},
      {"/B cuts, playing at its end", 100000, 50000, 50000, 50000, 50000},
      {"/B cuts, playing beyond it: from the start", 100000, 50000, 60000, 50000, 0},
      {"reserve cuts, playing before it", 1000000, 0, 5000, kReserveLimit, 5000},
      {"reserve cuts, playing beyond it: from the start", 1000000, 0, 950000, kReserveLimit, 0},
      {"/B below the reserve limit: /B alone cuts", 1000000, 300000, 200000, 300000, 200000},
      {"/B above the reserve limit: both cut", 1000000, 950000, 920000, kReserveLimit, 0},
  };
  for (const Case& c : cases) {
    ShellRig rig;
    rig.Play(c.length);
    rig.transport.SeekPosition(c.position);
    rig.player.ShellBufferSize = c.shell_buffer;
    std::int32_t length_during = -1;
    std::int32_t position_during = -1;
    rig.during_exec = [&] {
      length_during = rig.state().SoundLength;
      position_during = rig.transport.CurrentPosition();
    };
    rig.shell.TextShellProcedure();
    // The sample plays on meanwhile: a tick or two may fall between the cut and the look.
    EXPECT_EQ(length_during, c.cut_length) << c.what;
    EXPECT_NEAR(position_during, c.cut_position, kPlayedMeanwhile) << c.what;
    EXPECT_EQ(rig.state().SoundLength, c.cut_length) << c.what << ": the cut stays";
    EXPECT_EQ(rig.machine().runtime().HeapTop().Linear(),
              kSampleStart.Linear() + static_cast<std::uint64_t>(c.cut_length))
        << c.what;
  }
}

TEST(ShellProcedure, LessFreeMemoryThanTheReserveCutsTheSampleToNothing) {
  ShellRig rig;
  rig.program.FreeMemoryAtStart = vox::ShellReserve - 500;
  rig.Play(60000);
  rig.transport.SeekPosition(3000);
  rig.shell.TextShellProcedure();
  EXPECT_EQ(rig.state().SoundLength, 0);
  EXPECT_NEAR(rig.transport.CurrentPosition(), 0, kPlayedMeanwhile);
  EXPECT_EQ(rig.machine().runtime().HeapTop(), kSampleStart);
}

TEST(ShellProcedure, HeapEndsRightAfterTheSampleAndTheChildGetsWhatLiesAbove) {
  ShellRig rig;
  rig.Play(100005, 8);  // a start offset and a length that is no whole number of paragraphs
  rig.shell.TextShellProcedure();
  ASSERT_EQ(rig.calls.size(), 1u);
  const pc::FarAddress top = rig.calls[0].heap_top;
  EXPECT_EQ(top.Linear(), kSampleStart.Linear() + 8 + 100005);
  EXPECT_EQ(top, (pc::FarAddress{kSampleStart.segment + 100005 / 16, 8 + 100005 % 16}));
  EXPECT_EQ(rig.calls[0].block_paragraphs, rig.ParagraphsTo(top));
  // Afterwards the program owns its whole heap again; the heap top stays behind the sample.
  EXPECT_EQ(rig.machine().dos().ProgramBlockParagraphs(), rig.ParagraphsTo(rig.machine().runtime().HeapEnd()));
  EXPECT_EQ(rig.machine().runtime().HeapTop(), top);
}

TEST(ShellProcedure, ReducedTimerRateDuringTheShellDefaultAfterwards) {
  ShellRig rig;
  rig.transport.settings.DefaultTimerRate = 15909;
  rig.Play(100000);
  rig.playback.SetTimerRate(15909);
  rig.shell.TextShellProcedure();
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.calls[0].timer_rate, 8007);
  EXPECT_EQ(rig.state().TimerRate, 15909);
  EXPECT_EQ(rig.state().Divisor, pc::kPitClockHz / 15909);
}

TEST(ShellProcedure, CommandRunsOnceThenTheShellIsInteractive) {
  ShellRig rig;
  rig.Play(100000);
  rig.player.ShellCommand = "   ls";
  rig.shell.TextShellProcedure();
  EXPECT_EQ(rig.player.ShellCommand, "");
  rig.shell.TextShellProcedure();
  ASSERT_EQ(rig.calls.size(), 2u);
  EXPECT_EQ(rig.calls[0].tail, "/C    ls");
  EXPECT_EQ(rig.calls[1].tail, "");
  EXPECT_EQ(rig.calls[1].lines_before.back(), "Type EXIT to return to Voxtane...");
}

TEST(ShellProcedure, TextBuildShowsTheCursorForTheShellAndRedrawsTheStatusBelowItsOutput) {
  ShellRig rig;
  rig.Play(100000);
  rig.screen.HideCursor();
  rig.player.ShowInfo = false;  // /C, /D and /Q clear it
  rig.program.StatusRow = 20;
  // The program's screen comes back blank with the cursor at the top; the child "wrote" 9 lines.
  rig.during_exec = [&] { rig.machine().console().GotoXY(1, 10); };
  rig.shell.TextShellProcedure();
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.calls[0].cursor_shape, 0x0607);
  EXPECT_EQ(rig.machine().console().WhereY(), 14);  // 4 empty lines
  EXPECT_EQ(rig.program.StatusRow, 10);
  EXPECT_TRUE(rig.player.ShowInfo);
  EXPECT_EQ(rig.machine().bios().CursorShape(), pc::kCursorHidden);
  EXPECT_EQ(rig.status_boxes_drawn, 1);
}

TEST(ShellProcedure, StatusRowAfterOutputThatScrolled) {
  ShellRig rig;
  rig.Play(100000);
  rig.during_exec = [&] { rig.machine().console().GotoXY(1, 25); };
  rig.shell.TextShellProcedure();
  EXPECT_EQ(rig.program.StatusRow, 21);  // the 4 lines scrolled the screen: the box takes its last 4 rows
}

TEST(ShellProcedure, NoRedrawWhenTheSampleEndedDuringTheShell) {
  ShellRig rig;
  rig.Play(100000);
  rig.player.ShowInfo = false;
  rig.program.StatusRow = 7;
  rig.during_exec = [&] { rig.playback.StopPlayback(); };  // as the last repetition running out
  rig.shell.TextShellProcedure();
  EXPECT_EQ(rig.program.StatusRow, 7);
  EXPECT_FALSE(rig.player.ShowInfo);
  EXPECT_EQ(rig.status_boxes_drawn, 0);
  EXPECT_EQ(rig.player.ShellCommand, "");
}

TEST(ShellProcedure, FileManagerBuildClearsTheWholeScreenAndLetsTheClockRun) {
  ShellRig rig(vox::Build::kFileManager);
  rig.Play(100000);
  rig.player.CallOldClock = false;
  rig.state().SkipOldClock = true;
  pc::Console& console = rig.machine().console();
  console.SetWindow(10, 5, 60, 20);
  console.SetTextAttribute(0x1E);
  console.Write("panel text");
  rig.player.ShellCommand = "   dir";
  struct Seen {
    std::uint8_t left, top, right, bottom, attribute;
    int x, y;
    std::string first_row;
    std::uint8_t corner_attribute;
  } seen{};
  rig.during_exec = [&] {
    seen = {console.WindowLeft(),
            console.WindowTop(),
            console.WindowRight(),
            console.WindowBottom(),
            console.TextAttribute(),
            console.WhereX(),
            console.WhereY(),
            rig.ScreenRow(5),
            rig.pc.ScreenAttribute(79, 24)};
  };
  rig.shell.FileManagerShellProcedure();
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_FALSE(rig.calls[0].skip_old_clock);
  EXPECT_EQ(rig.calls[0].cursor_shape, 0x0607);
  EXPECT_EQ(seen.left, 0);
  EXPECT_EQ(seen.top, 0);
  EXPECT_EQ(seen.right, 79);
  EXPECT_EQ(seen.bottom, 24);
  EXPECT_EQ(seen.attribute, 0x07);
  EXPECT_EQ(seen.x, 1);
  EXPECT_EQ(seen.y, 1);
  EXPECT_EQ(seen.first_row, std::string(80, ' '));
  EXPECT_EQ(seen.corner_attribute, 0x07);
  // Afterwards: the clock setting back, the status box on the whole screen below the output.
  EXPECT_TRUE(rig.state().SkipOldClock);
  EXPECT_EQ(rig.program.StatusRow, 1);  // the top row: nothing was written below the cleared screen
  EXPECT_TRUE(rig.player.ShowInfo);
  EXPECT_EQ(rig.status_boxes_drawn, 1);
}

TEST(ShellProcedure, FileManagerBuildWithSlashIKeepsCallingTheOldClock) {
  ShellRig rig(vox::Build::kFileManager);
  rig.Play(100000);
  rig.player.CallOldClock = true;
  rig.state().SkipOldClock = false;
  rig.shell.FileManagerShellProcedure();
  EXPECT_FALSE(rig.state().SkipOldClock);
}

TEST(ShellProcedure, GraphicBuildLeavesAndReentersItsScreen) {
  ShellRig rig(vox::Build::kGraphic);
  rig.Play(100000);
  std::vector<std::string> steps;
  rig.shell.Display.LeaveGraphics = [&] { steps.push_back("leave"); };
  rig.shell.Display.EnterGraphics = [&] { steps.push_back("enter"); };
  rig.shell.Display.DrawStaticScreen = [&] { steps.push_back("static"); };
  rig.during_exec = [&] { steps.push_back("shell"); };
  rig.screen.HideCursor();
  rig.program.StatusRow = 9;
  rig.player.ShellCommand = "  dir";
  rig.shell.GraphicShellProcedure();
  EXPECT_EQ(steps, (std::vector<std::string>{"leave", "shell", "enter", "static"}));
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.calls[0].tail, "/C   dir");
  EXPECT_EQ(rig.calls[0].cursor_shape, pc::kCursorHidden);  // the graphic build shows no text cursor
  EXPECT_EQ(rig.calls[0].timer_rate, 8007);
  EXPECT_EQ(rig.player.ShellCommand, "");
  EXPECT_EQ(rig.program.StatusRow, 9);
  EXPECT_EQ(rig.status_boxes_drawn, 0);
}

TEST(ShellProcedure, EachBuildsProcedureRedrawsItsOwnScreen) {
  // The text build redraws its status box; the graphic one does not.
  ShellRig text(vox::Build::kText);
  text.Play(100000);
  text.shell.TextShellProcedure();
  EXPECT_EQ(text.status_boxes_drawn, 1);
  ShellRig graphic(vox::Build::kGraphic);
  graphic.Play(100000);
  graphic.shell.GraphicShellProcedure();
  EXPECT_EQ(graphic.status_boxes_drawn, 0);
  ShellRig file_manager(vox::Build::kFileManager);
  file_manager.Play(100000);
  file_manager.state().SkipOldClock = true;
  file_manager.shell.FileManagerShellProcedure();
  ASSERT_EQ(file_manager.calls.size(), 1u);
  EXPECT_FALSE(file_manager.calls[0].skip_old_clock);
}

}  // namespace
}  // namespace shell_test
