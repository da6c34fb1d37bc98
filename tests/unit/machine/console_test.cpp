// The console: window, cursor, attribute, wrap and scroll, keys, and the plain-text line copy.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unit/machine/machine_fixture.h"

namespace {

using machine_test::TestPc;

class ConsoleTest : public ::testing::Test {
 protected:
  pc::Console& console() { return pc_.machine.console(); }
  TestPc pc_;
};

TEST_F(ConsoleTest, WritesAtTheCursorInTheTextAttribute) {
  EXPECT_EQ(console().WindowRight(), 79);
  EXPECT_EQ(console().WindowBottom(), 24);
  console().GotoXY(3, 2);
  console().SetTextAttribute(0x1E);
  console().Write("Hi");
  EXPECT_EQ(pc_.ScreenRow(1, 2, 2), "Hi");
  EXPECT_EQ(pc_.ScreenAttribute(2, 1), 0x1E);
  EXPECT_EQ(pc_.ScreenAttribute(4, 1), 0x07);  // the cell behind is untouched
  EXPECT_EQ(console().WhereX(), 5);
  EXPECT_EQ(console().WhereY(), 2);
  console().Write("\b\bY\rZ");  // backspace and carriage return move without erasing
  EXPECT_EQ(pc_.ScreenRow(1, 0, 4), "Z Yi");
  EXPECT_EQ(console().WhereX(), 2);
}

TEST_F(ConsoleTest, WindowWrapsAndScrollsInsideItself) {
  for (int row = 3; row <= 8; ++row) {  // a frame of '#' around the window's cells
    for (int column = 8; column <= 21; ++column)
      pc_.machine.memory().Write8(
          pc::FarAddress{pc::kColourTextSegment, static_cast<std::uint16_t>((row * 80 + column) * 2)}, '#');
  }
  console().SetWindow(10, 4, 19, 6);  // 10 columns, 3 rows
  EXPECT_EQ(console().WhereX(), 1);
  EXPECT_EQ(console().WhereY(), 1);
  console().SetTextAttribute(0x4F);
  console().ClearScreen();
  console().Write("ABCDEFGHIJKLMNOPQRSTUVWXY");
  EXPECT_EQ(pc_.ScreenRow(4, 10, 10), "ABCDEFGHIJ");
  EXPECT_EQ(pc_.ScreenRow(5, 10, 10), "KLMNOPQRST");
  EXPECT_EQ(pc_.ScreenRow(6, 10, 10), "UVWXY     ");
  EXPECT_EQ(console().WhereX(), 6);
  EXPECT_EQ(console().WhereY(), 3);

  console().WriteLine();  // a new line at the bottom scrolls the window, only the window
  EXPECT_EQ(pc_.ScreenRow(4, 10, 10), "KLMNOPQRST");
  EXPECT_EQ(pc_.ScreenRow(5, 10, 10), "UVWXY     ");
  EXPECT_EQ(pc_.ScreenRow(6, 10, 10), "          ");
  EXPECT_EQ(pc_.ScreenAttribute(15, 6), 0x4F);  // the new line is in the text attribute
  EXPECT_EQ(console().WhereX(), 1);
  EXPECT_EQ(console().WhereY(), 3);
  console().Write("0123456789");  // the window's last cell wraps and scrolls at once
  EXPECT_EQ(pc_.ScreenRow(5, 10, 10), "0123456789");
  EXPECT_EQ(pc_.ScreenRow(6, 10, 10), "          ");
  EXPECT_EQ(console().WhereY(), 3);
  for (int row = 3; row <= 8; ++row) {
    EXPECT_EQ(pc_.ScreenChar(8, row), '#');
    EXPECT_EQ(pc_.ScreenChar(9, row), '#');
    EXPECT_EQ(pc_.ScreenChar(20, row), '#');
  }
  EXPECT_EQ(pc_.ScreenRow(3, 8, 14), std::string(14, '#'));
  EXPECT_EQ(pc_.ScreenRow(7, 8, 14), std::string(14, '#'));

  console().GotoXY(11, 1);  // outside the window: ignored
  console().GotoXY(1, 4);
  EXPECT_EQ(console().WhereX(), 1);
  EXPECT_EQ(console().WhereY(), 3);
  console().GotoXY(10, 3);
  EXPECT_EQ(console().WhereX(), 10);
  console().GotoXY(4, 2);
  console().ClearToLineEnd();
  EXPECT_EQ(pc_.ScreenRow(5, 10, 10), "012       ");
  EXPECT_EQ(pc_.ScreenChar(20, 5), '#');
}

TEST_F(ConsoleTest, EveryLineGoesToTheHostAsPlainText) {
  console().WriteLine("one");
  console().Write("two");
  console().Write(" three\r\n");
  console().Write(std::string(100, 'x') + "\r\n");  // a wrapped screen line is one text line
  console().Write("typo\b\bst\r\n");
  console().Write("no end yet");
  EXPECT_EQ(pc_.host.lines, (std::vector<std::string>{"one", "two three", std::string(100, 'x'), "tyst"}));
  EXPECT_EQ(pc_.ScreenRow(2, 0, 80), std::string(80, 'x'));
  EXPECT_EQ(pc_.ScreenRow(3, 0, 21), std::string(20, 'x') + " ");
  EXPECT_EQ(pc_.ScreenRow(4, 0, 5), "tyst ");
}

// A status box drawn through the console: corners and a label written at positions, never
// ended by a line feed. They are drawing, not lines: the next line comes whole without them.
TEST_F(ConsoleTest, TextLeftBehindByACursorMoveIsNoPlainLine) {
  console().GotoXY(1, 10);
  console().Write("\xC9");
  console().GotoXY(80, 10);
  console().Write("\xBB");  // wraps to the next row
  console().Write("\xBA");  // where the wrap left the cursor: the drawing goes on
  console().GotoXY(1, 9);
  console().Write("    Position:         ,    Ratio:    %");
  console().GotoXY(1, 14);
  console().WriteLine("Type EXIT to return to Voxtane...");
  console().Write("half");
  pc_.machine.bios().SetCursorPosition(0, 20);  // moved by the BIOS, not the console
  console().WriteLine("DiskDrv Error! File not found.");
  console().GotoXY(1, 9);
  console().Write("    Position:");
  console().GotoXY(1, 14);
  console().AttachToStandardHandles(false);  // what a disk error does before its message
  console().WriteLine("DiskDrv Error! DD-Copy range error.");
  console().GotoXY(1, 9);
  console().Write("    Position:");
  console().GotoXY(1, 14);
  console().FinishPlainLine();  // the end: the label left behind is no line either
  EXPECT_EQ(pc_.host.lines,
            (std::vector<std::string>{"Type EXIT to return to Voxtane...",
                                      "DiskDrv Error! File not found.",
                                      "DiskDrv Error! DD-Copy range error."}));
}

// A message written while graphics are shown lands on a text screen nobody sees, which the
// way back to text mode clears; the end puts it on the text screen again to be read there.
TEST(ConsoleGraphicsTest, LinesWrittenUnderGraphicsComeBackOnTheTextScreen) {
  TestPc pc(pc::ClockMode::kFast, "video=herc");  // Hercules graphics: the BIOS mode stays 7
  pc::GraphicsKernel& kernel = pc.machine.graphics_kernel();
  kernel.RegisterDriver(pc::EncodeDriverImage(pc::DriverFamily::kHercules));
  pc::Console& console = pc.machine.console();
  const auto mono_row = [&](int row, int count) {
    std::string text;
    for (int c = 0; c < count; ++c)
      text.push_back(static_cast<char>(pc.machine.memory().Read8(
          pc::FarAddress{pc::kMonoTextSegment, static_cast<std::uint16_t>((row * 80 + c) * 2)})));
    return text;
  };
  console.WriteLine("before graphics");
  int driver = pc::kDriverDetect, mode = 0;
  kernel.InitGraph(driver, mode, "");
  ASSERT_EQ(kernel.GraphResult(), pc::kGrOk);
  console.WriteLine("DiskDrv Error! DD-Copy range error.");
  kernel.CloseGraph();  // the exit chain's first step
  EXPECT_EQ(mono_row(0, 15), std::string(15, ' '));
  console.ShowLinesWrittenInGraphics();
  console.ShowLinesWrittenInGraphics();  // once
  EXPECT_EQ(mono_row(0, 36), "DiskDrv Error! DD-Copy range error. ");
  EXPECT_EQ(mono_row(1, 1), " ");
  EXPECT_EQ(console.WhereY(), 2);
  // The plain-text copy had each line once, when it was written.
  EXPECT_EQ(pc.host.lines, (std::vector<std::string>{"before graphics", "DiskDrv Error! DD-Copy range error."}));
}

TEST_F(ConsoleTest, StandardHandlesTakeTheTextInsteadOfTheScreen) {
  console().Write("partial");
  console().AttachToStandardHandles(true);  // the open screen line is finished first
  EXPECT_TRUE(console().AttachedToStandardHandles());
  EXPECT_EQ(pc_.host.lines, (std::vector<std::string>{"partial"}));
  console().WriteLine("report");
  EXPECT_EQ(pc_.host.standard_output, "report\r\n");
  EXPECT_EQ(pc_.ScreenRow(1, 0, 6), "      ");
  EXPECT_EQ(pc_.host.lines.size(), 1u);
  console().AttachToStandardHandles(false);
  console().Write("back");
  EXPECT_EQ(pc_.ScreenRow(0, 7, 4), "back");
}

TEST_F(ConsoleTest, ReadKeyGivesExtendedKeysAsZeroThenScanCode) {
  pc::Bios& bios = pc_.machine.bios();
  EXPECT_FALSE(console().KeyPressed());
  for (const std::uint16_t key : std::initializer_list<std::uint16_t>{0x1E61, 0x4B00, 0x011B, 0x3B00})
    bios.PushKey(key);
  std::vector<int> read;
  while (console().KeyPressed()) read.push_back(static_cast<std::uint8_t>(console().ReadKey()));
  EXPECT_EQ(read, (std::vector<int>{'a', 0, 0x4B, 27, 0, 0x3B}));
}

TEST_F(ConsoleTest, AWaitForAKeyEndsWhenInputHasEnded) {
  pc_.host.input_ended = true;
  EXPECT_TRUE(console().KeyPressed());
  EXPECT_EQ(console().ReadKey(), '\r');
  pc_.machine.bios().PushKey(0x2D78);
  EXPECT_EQ(console().ReadKey(), 'x');  // a key that is there still comes first
}

TEST(ConsoleMonoTest, HerculesTextGoesToB000) {
  TestPc pc(pc::ClockMode::kFast, "video=herc");
  pc.machine.console().Write("M");
  EXPECT_EQ(pc.machine.memory().Read8(pc::FarAddress{pc::kMonoTextSegment, 0}), 'M');
  EXPECT_EQ(pc.machine.memory().Read8(pc::FarAddress{pc::kColourTextSegment, 0}), 0);
}

}  // namespace

namespace machine_test {
namespace {

TEST(ConsoleBell, BellIsASquareWaveOnTheSpeakerForAMoment) {
  TestPc pc;
  pc::LevelTrack cone(0.0f);
  {
    std::lock_guard lock(pc.machine.bus().Lock());
    pc.machine.pit().SetSpeakerTrack(&cone);
  }
  const std::uint64_t start = pc.machine.Now();
  pc.machine.console().Write("\a");
  std::lock_guard lock(pc.machine.bus().Lock());
  pc.machine.pit().SetSpeakerTrack(nullptr);
  const std::span<const pc::LevelChange> edges = cone.pending();
  ASSERT_GE(edges.size(), 2u);
  EXPECT_EQ(edges.back().level, 0.0f);  // the speaker is off again afterwards
  // 800 Hz for 100 ms: about 160 edges, half a period of 746 clocks apart.
  EXPECT_NEAR(static_cast<double>(edges.size()), 160.0, 4.0);
  EXPECT_NEAR(static_cast<double>(edges[2].time_clocks - edges[1].time_clocks), 1193180.0 / 800 / 2, 2.0);
  EXPECT_GE(pc.machine.Now() - start, pc::kPitClockHz / 10);
}

}  // namespace
}  // namespace machine_test
