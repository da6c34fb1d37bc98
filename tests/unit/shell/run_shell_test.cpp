// RunShell: the command tail, the message before an interactive shell, the memory handed to the
// child and taken back, interrupts during the child, and the error report with its key wait.
#include <gtest/gtest.h>

#include "platform/machine/scan_codes.h"
#include "unit/shell/shell_rig.h"

namespace shell_test {
namespace {

TEST(RunShell, CommandRunsThroughComspecWithSlashC) {
  struct Case {
    std::string command;
    std::string tail;
  };
  const Case cases[] = {
      {"dir", "/C dir"},
      {"   ls", "/C    ls"},  // /C=ls as the switch stores it: its blanks stay
      {"x", "/C x"},
  };
  for (const Case& c : cases) {
    ShellRig rig;
    rig.shell.RunShell(c.command);
    ASSERT_EQ(rig.calls.size(), 1u) << c.command;
    EXPECT_EQ(rig.calls[0].program, "C:\\COMMAND.COM");
    EXPECT_EQ(rig.calls[0].tail, c.tail);
    for (const std::string& line : rig.pc.host.lines) EXPECT_EQ(line.find("Type EXIT"), std::string::npos);
  }
}

TEST(RunShell, EmptyCommandSaysHowToReturnBeforeTheShell) {
  ShellRig rig;
  rig.shell.RunShell("");
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.calls[0].tail, "");
  ASSERT_FALSE(rig.calls[0].lines_before.empty());
  EXPECT_EQ(rig.calls[0].lines_before.back(), "Type EXIT to return to Voxtane...");
  EXPECT_EQ(rig.ScreenRow(0).substr(0, 33), "Type EXIT to return to Voxtane...");
}

TEST(RunShell, MissingComspecReachesTheExecServiceAsAnEmptyName) {
  ShellRig rig;
  machine_test::TestPc bare(pc::ClockMode::kFast, {}, pc::DosSetup{"", "C:\\VOXTA.EXE", {}});
  EXPECT_EQ(bare.machine.dos().Environment("COMSPEC"), "");
  std::string seen = "unset";
  machine_test::FunctionProcesses processes([&](const std::string& program, const std::string&, int&) {
    seen = program;
    return pc::DosError::kNone;
  });
  bare.machine.host().processes = &processes;
  vox::Transport transport(bare.machine);
  vox::Blaster blaster(bare.machine);
  vox::TimerPump pump(bare.machine, transport, blaster);
  vox::Playback playback(bare.machine, transport, pump, blaster);
  vox::TextCursor screen(bare.machine);
  vox::PlayerSettings player;
  vox::ProgramState program = StartedProgram(kHeapBytes);
  vox::Shell shell(bare.machine, transport, playback, screen, player, program, program.StatusRow);
  shell.RunShell("ver");
  EXPECT_EQ(seen, "");
}

TEST(RunShell, ChildGetsTheMemoryAboveTheHeapTopAndTheProgramTakesItBack) {
  ShellRig rig;
  pc::RunTime& runtime = rig.machine().runtime();
  runtime.SetHeapTop(pc::FarAddress{0x10123, 5});
  const std::uint32_t before = rig.machine().dos().ProgramBlockParagraphs();
  rig.shell.RunShell("dir");
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.calls[0].block_paragraphs, 0x10123u + 1 - pc::kPspSegment);  // a partial paragraph counts whole
  EXPECT_EQ(rig.machine().dos().ProgramBlockParagraphs(), rig.ParagraphsTo(runtime.HeapEnd()));
  EXPECT_EQ(rig.machine().dos().ProgramBlockParagraphs(), before);  // the block was the heap's at start
  EXPECT_EQ(runtime.HeapTop(), (pc::FarAddress{0x10123, 5}));       // the heap itself is untouched
}

TEST(RunShell, ResizeProgramBlockParagraphs) {
  constexpr std::uint32_t kUnchanged = 1234;  // the block before the request
  struct Case {
    pc::FarAddress end;
    std::uint32_t paragraphs;
  };
  const Case cases[] = {
      {{0x9000, 0}, 0x9000 - pc::kPspSegment},
      {{0x9000, 1}, 0x9001 - pc::kPspSegment},
      {{0x9000, 16}, 0x9001 - pc::kPspSegment},
      {{0x9000, 17}, 0x9002 - pc::kPspSegment},
      {{0x9000, 0xFFF0}, 0x9FFF - pc::kPspSegment},
      {{0x0100, 0}, kUnchanged},      // below the prefix: nothing to ask for
      {{0x7FFFFFFF, 0}, kUnchanged},  // beyond the machine's memory: DOS refuses
  };
  for (const Case& c : cases) {
    ShellRig rig;
    ASSERT_TRUE(rig.machine().dos().ResizeProgramBlock(kUnchanged));
    rig.shell.ResizeProgramBlock(c.end);
    EXPECT_EQ(rig.machine().dos().ProgramBlockParagraphs(), c.paragraphs)
        << std::hex << c.end.segment << ":" << c.end.offset;
  }
}

TEST(RunShell, ChildRunsWithInterruptsOnAndTheSamplePlaysMeanwhile) {
  // From the D key the keyboard interrupt may still hold interrupts off.
  ShellRig rig;
  rig.Play(200000);
  rig.during_exec = [&] { rig.machine().AdvanceTo(rig.machine().Now() + pc::kPitClockHz / 10); };
  rig.machine().cpu().DisableInterrupts();
  const std::int32_t position_before = rig.transport.CurrentPosition();
  rig.shell.RunShell("dir");
  EXPECT_FALSE(rig.machine().cpu().InterruptsEnabled());  // the caller's flag is back
  rig.machine().cpu().EnableInterrupts();
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_TRUE(rig.calls[0].interrupts_enabled);
  // A tenth of a second at 8000 Hz.
  EXPECT_NEAR(rig.transport.CurrentPosition() - position_before, 800, 20);
}

TEST(RunShell, FailureReportsTheDosErrorAndWaitsForAKey) {
  struct Case {
    pc::DosError error;
    std::string line;
  };
  const Case cases[] = {
      {pc::DosError::kFileNotFound, "ERROR! Cannot run command.com. DOSError=2"},
      {pc::DosError::kNotEnoughMemory, "ERROR! Cannot run command.com. DOSError=8"},
      {pc::DosError::kGeneralFailure, "ERROR! Cannot run command.com. DOSError=31"},
  };
  for (const Case& c : cases) {
    ShellRig rig;
    rig.answer = c.error;
    ASSERT_TRUE(rig.machine().bios().PushKey(' '));  // the key that continues
    rig.shell.RunShell("");
    const std::vector<std::string>& lines = rig.pc.host.lines;
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Type EXIT to return to Voxtane...");
    EXPECT_EQ(lines[lines.size() - 2], c.line);
    EXPECT_EQ(lines[lines.size() - 1], "");
    // The prompt has no line end: the cursor stays behind it.
    EXPECT_EQ(rig.ScreenRow(3).substr(0, 30), "  Press any key to continue...");
    EXPECT_EQ(rig.machine().console().WhereY(), 4);
    EXPECT_EQ(rig.machine().console().WhereX(), 31);
  }
}

TEST(RunShell, KeyAfterTheErrorIsTakenWithEveryKeyThatWaits) {
  ShellRig rig;
  rig.answer = pc::DosError::kFileNotFound;
  pc::Bios& bios = rig.machine().bios();
  ASSERT_TRUE(bios.PushKey('a'));
  ASSERT_TRUE(bios.PushKey(std::uint16_t{pc::kScanRight} << 8));  // an extended key
  ASSERT_TRUE(bios.PushKey('b'));
  rig.shell.RunShell("dir");
  EXPECT_FALSE(bios.PeekKey().has_value());
  EXPECT_FALSE(rig.machine().console().KeyPressed());  // no scan code left behind either
}

TEST(RunShell, KeyWaitEndsWhenNoKeyCanComeAnyMore) {
  ShellRig rig;
  rig.answer = pc::DosError::kFileNotFound;
  rig.pc.host.input_ended = true;
  rig.shell.RunShell("dir");  // returns: standard input at its end stands for a key
  EXPECT_EQ(rig.calls.size(), 1u);
}

TEST(RunShell, SuccessLeavesWaitingKeysAlone) {
  ShellRig rig;
  ASSERT_TRUE(rig.machine().bios().PushKey('q'));
  rig.shell.RunShell("dir");
  for (const std::string& line : rig.pc.host.lines) EXPECT_EQ(line.find("ERROR!"), std::string::npos);
  EXPECT_EQ(rig.machine().bios().PeekKey(), std::optional<std::uint16_t>('q'));
}

}  // namespace
}  // namespace shell_test
