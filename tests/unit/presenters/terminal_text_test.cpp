// The graphics screen's text laid out on terminal cells: which characters the frame still
// shows, where their lines go, and the frame without them for the symbols.
#include "platform/host/media/terminal_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/machine/graphics/graphics_kernel.h"
#include "unit/machine/machine_fixture.h"

namespace {

constexpr std::uint8_t kRed = 4, kGreen = 10, kYellow = 14;

// A VGA screen on a red background, drawn through the kernel as the graphic build draws.
struct Screen {
  Screen() : pc(pc::ClockMode::kFast, "video=vga") {
    kernel().RegisterDriver(pc::EncodeDriverImage(pc::DriverFamily::kEgaVga));
    int driver = pc::kDriverDetect, mode = 0;
    kernel().InitGraph(driver, mode, "");
    kernel().SetBkColor(kRed);
    kernel().ClearDevice();
    // The background is palette entry 0 shown red: the pixels hold index 0.
  }
  pc::GraphicsKernel& kernel() { return pc.machine.graphics_kernel(); }
  pc::GraphicsCard& card() { return *pc.machine.graphics(); }
  void Text(int x, int y, std::uint8_t colour, std::string_view string) {
    kernel().SetColor(colour);
    kernel().OutTextXY(x, y, string);
  }
  // The laid-out cells as one string a row, blanks where no text is, trailing blanks cut.
  std::vector<std::string> Layout(int columns, int rows) {
    text.Update(card().Frame(), card().Text(), columns, rows);
    std::vector<std::string> lines(static_cast<std::size_t>(rows));
    for (int row = 0; row < rows; ++row) {
      std::string& line = lines[static_cast<std::size_t>(row)];
      for (int column = 0; column < columns; ++column) {
        const host::TextCell& cell = text.Cells()[static_cast<std::size_t>(row * columns + column)];
        line += cell.text ? static_cast<char>(cell.code) : '.';
      }
      line.erase(line.find_last_not_of('.') + 1);
    }
    return lines;
  }
  machine_test::TestPc pc;
  host::TerminalText text;
};

TEST(TerminalText, TextShowsWhereItsPixelsStillShowIt) {
  struct Case {
    const char* what;
    void (*draw)(Screen&);
    std::string row_0;
  };
  const Case cases[] = {
      {"drawn", [](Screen&) {}, "...MemAvail: 1234"},
      {"erased in the background colour", [](Screen& s) { s.Text(30, 5, 0, "MemAvail: 1234"); }, ""},
      // Over its first five glyphs: the rest still reads, from where it starts.
      {"drawn over by another text", [](Screen& s) { s.Text(34, 5, kYellow, "xxxx"); }, ".......ail: 1234"},
      {"under a bar",
       [](Screen& s) {
         s.kernel().SetFillPattern({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 1);
         s.kernel().Bar(0, 0, 300, 15);
       },
       ""},
      // A dot of the trace's colour beside a glyph's ink: that character alone drops out.
      {"crossed by a dot", [](Screen& s) { s.kernel().PutPixel(30 + 8 * 11 + 6, 8, kYellow); }, "...MemAvail: 1 34"},
      // The same text in another colour is not this run.
      {"drawn again in another colour",
       [](Screen& s) { s.Text(30, 5, kGreen, "MemAvail: 1234"); },
       "...MemAvail: 1234"},
  };
  for (const Case& c : cases) {
    Screen screen;
    screen.Text(30, 5, kYellow, "MemAvail: 1234");
    c.draw(screen);
    EXPECT_EQ(screen.Layout(64, 24)[0], c.row_0) << c.what;
  }
  Screen screen;
  screen.Text(30, 5, kYellow, "Hi");
  screen.Layout(64, 24);
  const host::TextCell& h = screen.text.Cells()[3];
  EXPECT_EQ(h, (host::TextCell{true, 'H', kYellow, 0}));  // on the background, palette entry 0
}

TEST(TerminalText, LinesGoToTheirRowOrOneBelowAndFitTheWidth) {
  Screen screen;
  // The graphic build's screen at 64x24 cells of 10x20 pixels: three lines in the top 45
  // pixels, two key hint lines in one cell row.
  screen.Text(30, 5, kYellow, "MemAvail: 16777216 ,FileLen:  55196");
  screen.Text(30, 20, kYellow, "FileName: C:\\DEMO.VOC");
  screen.Text(30, 35, kGreen, "Position:         ,         Ratio:    %,           Speed:         Hz");
  screen.Text(100, 35, kGreen, "    14634");
  screen.Text(300, 35, kGreen, " 27");
  screen.Text(500, 35, kGreen, "10989");
  screen.Text(10, 320, kYellow, "ESC      HOME     PgUp     PgDn      ENTER    <-   ->    DownArrow      D");
  screen.Text(10, 330, kYellow, "Exit  Tape:Home   Back   Foreward  Stop/Play   Speed     Def.Speed   DosShell");
  const std::vector<std::string> rows = screen.Layout(64, 24);
  EXPECT_EQ(rows[0], "...MemAvail: 16777216 ,FileLen: 55196");
  EXPECT_EQ(rows[1], "...FileName: C:\\DEMO.VOC");
  EXPECT_EQ(rows[2], "...Position: 14634 ,     Ratio: 27 %,       Speed: 10989 Hz");  // the row below
  EXPECT_EQ(rows[16], ".ESC    HOME   PgUp    PgDn    ENTER  <-  ->   DownArrow   D");
  EXPECT_EQ(rows[17], ".Exit Tape:Home Back Foreward Stop/Play Speed Def.Speed DosShell");  // pushed back
  // Narrower cells than glyphs: the words keep their distance in characters.
  const std::vector<std::string> wide = screen.Layout(133, 50);
  EXPECT_EQ(wide[4], "......Position:    14634 ,        Ratio: 27 %,           Speed:  10989  Hz");
  EXPECT_EQ(wide[34], "..Exit  Tape:Home   Back   Foreward  Stop/Play   Speed     Def.Speed   DosShell");
  // Wider than the picture even one blank apart: abridged from the right.
  const std::vector<std::string> narrow = screen.Layout(40, 15);
  EXPECT_EQ(narrow[10], "ESC HOME PgUp PgDn ENTER <- -> DownArrow");
  EXPECT_EQ(narrow[11], "Exit Tape:Home Back Foreward Stop/Play S");
}

TEST(TerminalText, ThePictureForTheSymbolsLeavesOutTheLaidOutTextOnly) {
  Screen screen;
  screen.Text(30, 5, kYellow, "AB");
  screen.kernel().PutPixel(200, 100, kGreen);  // the picture around it stays
  screen.Layout(64, 24);
  const pc::FrameView frame = screen.card().Frame();
  std::vector<std::uint8_t> pixels(frame.pixels.begin(), frame.pixels.end());
  screen.text.EraseFrom(pixels, frame.width);
  EXPECT_TRUE(std::all_of(pixels.begin(), pixels.begin() + 640 * 20, [](std::uint8_t p) { return p == 0; }));
  EXPECT_EQ(pixels[100 * 640 + 200], kGreen);
  // A line without room keeps its text in the picture: in one cell, the top line takes it.
  screen.Text(0, 0, kYellow, "CD");
  screen.Layout(1, 1);
  pixels.assign(frame.pixels.begin(), frame.pixels.end());
  screen.text.EraseFrom(pixels, frame.width);
  const auto yellow_in = [&](int top, int bottom) {
    return std::count(pixels.begin() + 640 * top, pixels.begin() + 640 * bottom, kYellow);
  };
  EXPECT_EQ(yellow_in(0, 5), 0);    // "CD".left out
  EXPECT_GT(yellow_in(5, 13), 10);  // "AB" stays
}

}  // namespace
