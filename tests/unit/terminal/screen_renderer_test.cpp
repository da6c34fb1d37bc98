// The text screen to terminal bytes: changed cells only, colours, glyphs, the cursor, and the
// window a small terminal shows.
#include "platform/host/terminal/screen_renderer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "unit/terminal/virtual_terminal.h"

namespace {

using host::ScreenRenderer;
using host::TextScreen;
using terminal_test::VirtualTerminal;

// A screen whose every row says which row it is, in grey on black.
TextScreen NumberedScreen() {
  TextScreen screen;
  for (int row = 0; row < host::kTextRows; ++row) {
    const std::string text = "row " + std::to_string(row);
    for (int column = 0; column < host::kTextColumns; ++column) {
      const char c = column < static_cast<int>(text.size()) ? text[static_cast<std::size_t>(column)] : ' ';
      screen.SetCell(column, row, static_cast<std::uint8_t>(c), 0x07);
    }
  }
  return screen;
}

void Write(TextScreen& screen, int column, int row, std::string_view text, std::uint8_t attribute) {
  for (const char c : text) screen.SetCell(column++, row, static_cast<std::uint8_t>(c), attribute);
}

// Every visible cell of the terminal shows the screen's cell, rows from `top` on.
void ExpectShows(const VirtualTerminal& terminal, const TextScreen& screen, int columns, int rows, int top) {
  for (int row = 0; row < rows; ++row) {
    for (int column = 0; column < columns; ++column) {
      const std::uint8_t attribute = screen.Attribute(column, top + row);
      const VirtualTerminal::Cell& cell = terminal.At(column, row);
      ASSERT_EQ(cell.glyph, host::Cp437ToUnicode(screen.Character(column, top + row))) << column << "," << row;
      ASSERT_EQ(cell.foreground, host::SgrForeground(attribute)) << column << "," << row;
      ASSERT_EQ(cell.background, host::SgrBackground(attribute)) << column << "," << row;
    }
  }
}

TEST(ScreenRenderer, ColourTableSwapsRedAndBlueAndUsesBrightCodes) {
  // PC colour n as foreground: black, blue, green, cyan, red, magenta, brown, grey, then bright.
  const int foreground[16] = {30, 34, 32, 36, 31, 35, 33, 37, 90, 94, 92, 96, 91, 95, 93, 97};
  for (int colour = 0; colour < 16; ++colour) {
    EXPECT_EQ(host::SgrForeground(static_cast<std::uint8_t>(colour)), foreground[colour]) << colour;
    // The background nibble: bits 4-6 are the colour, bit 7 makes it bright (not blinking).
    const int expected_background = (colour & 8 ? 100 : 40) + (foreground[colour & 7] - 30);
    EXPECT_EQ(host::SgrBackground(static_cast<std::uint8_t>(colour << 4)), expected_background) << colour;
  }
  EXPECT_EQ(host::SgrForAttribute(0x07), "\x1b[37;40m");
  EXPECT_EQ(host::SgrForAttribute(0x1F), "\x1b[97;44m");
  EXPECT_EQ(host::SgrForAttribute(0x4E), "\x1b[93;41m");
  EXPECT_EQ(host::SgrForAttribute(0xF0), "\x1b[30;107m");
}

TEST(ScreenRenderer, FirstFrameClearsAndPaintsTheWholeScreen) {
  TextScreen screen = NumberedScreen();
  Write(screen, 10, 3, "Blue", 0x1F);
  screen.cursor_column = 5;
  screen.cursor_row = 3;
  ScreenRenderer renderer(true);
  renderer.Resize(80, 25);
  VirtualTerminal terminal(80, 25);
  terminal.Feed(renderer.Frame(screen));
  EXPECT_EQ(terminal.Clears(), 1);
  EXPECT_EQ(terminal.Written().size(), 80u * 25u);
  ExpectShows(terminal, screen, 80, 25, 0);
  EXPECT_TRUE(terminal.CursorVisible());
  EXPECT_EQ(terminal.CursorColumn(), 5);
  EXPECT_EQ(terminal.CursorRow(), 3);
  EXPECT_TRUE(terminal.Faults().empty()) << terminal.Faults().front();
}

TEST(ScreenRenderer, LaterFramesSendOnlyTheChangedCells) {
  TextScreen before = NumberedScreen();
  ScreenRenderer renderer(true);
  renderer.Resize(80, 25);
  VirtualTerminal terminal(80, 25);
  terminal.Feed(renderer.Frame(before));
  terminal.ClearWritten();

  TextScreen after = before;
  Write(after, 10, 3, "AB", 0x4E);   // new characters and colours
  after.SetCell(79, 24, 'Z', 0x07);  // the last cell: no scroll with autowrap off
  after.SetCell(0, 12, 'r', 0x70);   // same character, new attribute
  const std::string bytes = renderer.Frame(after);
  terminal.Feed(bytes);
  const std::set<std::pair<int, int>> expected = {{10, 3}, {11, 3}, {79, 24}, {0, 12}};
  EXPECT_EQ(terminal.Written(), expected);
  ExpectShows(terminal, after, 80, 25, 0);
  EXPECT_EQ(terminal.Clears(), 1);  // no new clear
  // One move for the run at row 3, one for each lone cell, one back to the cursor at 0,0.
  std::size_t moves = 0;
  for (std::size_t at = bytes.find('H'); at != std::string::npos; at = bytes.find('H', at + 1)) ++moves;
  EXPECT_EQ(moves, 4u) << bytes;
  EXPECT_TRUE(terminal.Faults().empty()) << terminal.Faults().front();

  EXPECT_EQ(renderer.Frame(after), "");  // nothing changed, nothing sent
}

TEST(ScreenRenderer, MovesAlongARowAndSendsOnlyTheColourThatChanges) {
  TextScreen before = NumberedScreen();
  ScreenRenderer renderer(true);
  renderer.Resize(80, 25);
  VirtualTerminal terminal(80, 25);
  terminal.Feed(renderer.Frame(before));

  TextScreen after = before;
  Write(after, 20, 16, "12", 0x07);
  Write(after, 30, 16, "7", 0x07);  // the same row further on: a move along it
  Write(after, 40, 16, "#", 0x0F);  // a brighter foreground alone
  Write(after, 41, 16, "#", 0x1F);  // then a background alone
  Write(after, 5, 18, "x", 0x1E);   // both
  const std::string bytes = renderer.Frame(after);
  EXPECT_EQ(bytes.substr(0, bytes.find("\x1b[1;1H")),
            "\x1b[17;21H12\x1b[8C7\x1b[9C\x1b[97m#\x1b[44m#\x1b[19;6H\x1b[93m"
            "x");
  terminal.Feed(bytes);
  ExpectShows(terminal, after, 80, 25, 0);
  EXPECT_TRUE(terminal.Faults().empty()) << terminal.Faults().front();
}

TEST(ScreenRenderer, InvalidateRepaintsEverythingAgain) {
  const TextScreen screen = NumberedScreen();
  ScreenRenderer renderer(true);
  renderer.Resize(80, 25);
  VirtualTerminal terminal(80, 25);
  terminal.Feed(renderer.Frame(screen));
  renderer.Invalidate();
  VirtualTerminal fresh(80, 25);  // a terminal that lost what it showed
  fresh.Feed(renderer.Frame(screen));
  EXPECT_EQ(fresh.Written().size(), 80u * 25u);
  ExpectShows(fresh, screen, 80, 25, 0);
}

TEST(ScreenRenderer, Cp437GlyphsInUtf8AndAscii) {
  TextScreen screen;
  const std::uint8_t codes[] = {0x01, 0x03, 0x7F, 0xC9, 0xCD, 0xBB, 0xB3, 0xB0, 0xDB, 0x82, 0x00, 0xE3};
  for (std::size_t i = 0; i < sizeof codes; ++i) screen.SetCell(static_cast<int>(i), 0, codes[i], 0x07);
  for (int column = static_cast<int>(sizeof codes); column < 80; ++column) screen.SetCell(column, 0, ' ', 0x07);

  ScreenRenderer utf8(true);
  utf8.Resize(80, 25);
  VirtualTerminal terminal(80, 25);
  terminal.Feed(utf8.Frame(screen));
  EXPECT_EQ(terminal.Row(0), "\u263A\u2665\u2302\u2554\u2550\u2557\u2502\u2591\u2588\u00E9 \u03C0");

  ScreenRenderer ascii(false);
  ascii.Resize(80, 25);
  const std::string bytes = ascii.Frame(screen);
  for (const char c : bytes) ASSERT_TRUE(static_cast<unsigned char>(c) < 0x80) << "a byte above 7Fh";
  VirtualTerminal plain(80, 25);
  plain.Feed(bytes);
  EXPECT_EQ(plain.Row(0), "o*^+-+|.#e p");
}

TEST(ScreenRenderer, CursorFollowsTheBiosCursorAndItsShape) {
  TextScreen screen = NumberedScreen();
  ScreenRenderer renderer(true);
  renderer.Resize(80, 25);
  VirtualTerminal terminal(80, 25);
  screen.cursor_column = 79;
  screen.cursor_row = 24;
  terminal.Feed(renderer.Frame(screen));
  EXPECT_TRUE(terminal.CursorVisible());
  EXPECT_EQ(terminal.CursorColumn(), 79);
  EXPECT_EQ(terminal.CursorRow(), 24);

  screen.cursor_visible = false;  // cursor shape with bit 5 of the start line
  terminal.Feed(renderer.Frame(screen));
  EXPECT_FALSE(terminal.CursorVisible());
  EXPECT_EQ(renderer.Frame(screen), "");

  screen.cursor_visible = true;
  screen.cursor_column = 2;
  screen.cursor_row = 7;
  terminal.Feed(renderer.Frame(screen));
  EXPECT_TRUE(terminal.CursorVisible());
  EXPECT_EQ(terminal.CursorColumn(), 2);
  EXPECT_EQ(terminal.CursorRow(), 7);
  EXPECT_TRUE(terminal.Faults().empty()) << terminal.Faults().front();
}

TEST(ScreenRenderer, WindowRuleForSmallTerminals) {
  struct Case {
    int terminal_rows, cursor_row;
    bool cursor_visible;
    int last_changed_row, top;
  };
  const Case cases[] = {
      {25, 24, true, 24, 0},  // the whole screen fits
      {40, 24, true, -1, 0},  // a larger terminal shows the screen at its top
      {24, 0, true, -1, 0},   // nothing changed yet, cursor at the top
      {24, 23, true, -1, 0},  // the cursor on the last row that fits
      {24, 24, true, -1, 1},  // the cursor on row 25: the window moves down one row
      {24, 5, true, 24, 1},   // the last change on row 25 is shown, the cursor still fits
      {24, 24, true, 3, 1},   // the cursor below the last change
      {24, 0, true, 24, 0},   // both cannot fit: the cursor wins
      {24, 0, false, 24, 1},  // unless it is hidden (a status line written to video memory)
      {24, 24, false, -1, 0},
      {10, 12, true, 3, 3},
      {10, 20, true, 24, 15},
      {10, 0, false, 24, 15},
      {1, 7, true, -1, 7},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::WindowTop(c.terminal_rows, c.cursor_row, c.cursor_visible, c.last_changed_row), c.top)
        << c.terminal_rows << " rows, cursor " << c.cursor_row << (c.cursor_visible ? "" : " (hidden)") << ", changed "
        << c.last_changed_row;
  }
}

TEST(ScreenRenderer, SmallTerminalShowsTheWindowAndFollowsTheChanges) {
  TextScreen screen = NumberedScreen();
  screen.cursor_row = 24;  // text written down to the last row
  ScreenRenderer renderer(true);
  renderer.Resize(80, 24);
  VirtualTerminal terminal(80, 24);
  terminal.Feed(renderer.Frame(screen));
  EXPECT_EQ(renderer.WindowTopRow(), 1);
  EXPECT_EQ(terminal.Row(0), "row 1");
  EXPECT_EQ(terminal.Row(23), "row 24");
  EXPECT_EQ(terminal.CursorRow(), 23);

  // The program clears the screen and writes at the top, the cursor hidden: the window goes
  // back to the top (cleared rows do not count as written), and only the cells that differ
  // from what the terminal shows are sent.
  TextScreen cleared;
  for (int row = 0; row < 25; ++row) Write(cleared, 0, row, std::string(80, ' '), 0x07);
  Write(cleared, 0, 0, "top", 0x07);
  cleared.cursor_row = 1;
  cleared.cursor_visible = false;
  terminal.ClearWritten();
  terminal.Feed(renderer.Frame(cleared));
  EXPECT_EQ(renderer.WindowTopRow(), 0);
  ExpectShows(terminal, cleared, 80, 24, 0);
  EXPECT_LT(terminal.Written().size(), 24u * 7u);  // "row NN" and "top", not whole rows

  // A status line written at row 25 with the cursor hidden brings the window down again.
  Write(cleared, 0, 24, "status", 0x70);
  terminal.Feed(renderer.Frame(cleared));
  EXPECT_EQ(renderer.WindowTopRow(), 1);
  EXPECT_EQ(terminal.Row(23), "status");
  EXPECT_TRUE(terminal.Faults().empty()) << terminal.Faults().front();
}

TEST(ScreenRenderer, NarrowAndLargeTerminalsGetOnlyWhatFits) {
  TextScreen screen = NumberedScreen();
  Write(screen, 70, 2, "0123456789", 0x1E);
  screen.cursor_column = 75;  // beyond a 60-column terminal: not shown
  screen.cursor_row = 2;
  ScreenRenderer narrow(true);
  narrow.Resize(60, 30);
  VirtualTerminal small(60, 30);
  small.Feed(narrow.Frame(screen));
  ExpectShows(small, screen, 60, 25, 0);
  EXPECT_FALSE(small.CursorVisible());
  EXPECT_TRUE(small.Faults().empty()) << small.Faults().front();

  ScreenRenderer wide(true);
  wide.Resize(120, 40);
  VirtualTerminal large(120, 40);
  large.Feed(wide.Frame(screen));
  ExpectShows(large, screen, 80, 25, 0);
  for (const auto& [column, row] : large.Written()) ASSERT_TRUE(column < 80 && row < 25);
  EXPECT_EQ(large.At(100, 30).background, 49);  // outside the screen: the terminal's own
  EXPECT_TRUE(large.CursorVisible());
  EXPECT_EQ(large.CursorColumn(), 75);
}

// What the pane showed, taken as PC cells: a cell still as it was taken is drawn as the
// terminal drew it, in its own default colours too (not grey on black, which a light theme
// shows as black strips); a cell the program wrote has the PC's colours.
TEST(ScreenRenderer, CellsLeftAsTheTerminalShowedThemKeepItsColours) {
  const host::PaneGrid pane = host::PaneTextToGrid("$ ls\n\x1b[34;47mpanel\x1b[0m \xE2\x82\xAC", 80, 25);
  TextScreen screen;
  const std::vector<std::uint8_t> cells = host::GridToCells(pane, 0, 0);
  std::copy(cells.begin(), cells.end(), screen.cells.begin());
  Write(screen, 0, 5, "Hi", 0x07);
  ScreenRenderer renderer(true);
  renderer.Resize(80, 25);
  renderer.SetBackdrop(pane);
  VirtualTerminal terminal(80, 25);
  terminal.Feed(renderer.Frame(screen));
  const auto expect_cell = [&](int column, int row, char32_t glyph, int foreground, int background) {
    const VirtualTerminal::Cell& cell = terminal.At(column, row);
    EXPECT_EQ(cell.glyph, glyph) << column << "," << row;
    EXPECT_EQ(cell.foreground, foreground) << column << "," << row;
    EXPECT_EQ(cell.background, background) << column << "," << row;
  };
  expect_cell(0, 0, U'$', 39, 49);
  expect_cell(40, 12, U' ', 39, 49);
  expect_cell(0, 1, U'p', 34, 47);
  expect_cell(6, 1, U'\u20AC', 39, 49);  // the euro sign, which code page 437 has not
  expect_cell(0, 5, U'H', 37, 40);       // the program's own
  expect_cell(2, 5, U' ', 39, 49);

  Write(screen, 0, 5, "  ", 0x07);  // the program puts back what was there (a window closes)
  Write(screen, 3, 0, "X", 0x1F);
  terminal.ClearWritten();
  terminal.Feed(renderer.Frame(screen));
  EXPECT_EQ(terminal.Written().size(), 3u);
  expect_cell(0, 5, U' ', 39, 49);
  expect_cell(3, 0, U'X', 97, 44);
  expect_cell(4, 0, U' ', 39, 49);
  EXPECT_TRUE(terminal.Faults().empty()) << terminal.Faults().front();
}

// Shown over a larger terminal, the screen stands in its middle, and what the terminal showed
// around it stays (drawn again at each repaint); the cursor stands where the screen has it.
TEST(ScreenRenderer, CentredInALargerTerminalOverWhatItShowed) {
  std::string text = "top left" + std::string(100, ' ') + "right end\n";
  for (int row = 1; row < 40; ++row)
    text += (row == 20 ? "left" + std::string(106, ' ') + "right" : "") + std::string("\n");
  const host::PaneGrid pane = host::PaneTextToGrid(text, 120, 40);
  TextScreen screen;
  const std::vector<std::uint8_t> cells = host::GridToCells(pane, 20, 7);
  std::copy(cells.begin(), cells.end(), screen.cells.begin());
  Write(screen, 0, 0, "WINDOW", 0x1F);
  Write(screen, 74, 24, "CORNER", 0x1F);
  screen.cursor_column = 5;
  screen.cursor_row = 3;
  ScreenRenderer renderer(true);
  renderer.Resize(120, 40);
  renderer.SetCentred(true);
  renderer.SetBackdrop(pane);
  EXPECT_EQ(renderer.Origin().column, 20);
  EXPECT_EQ(renderer.Origin().row, 7);
  VirtualTerminal terminal(120, 40);
  terminal.Feed(renderer.Frame(screen));
  EXPECT_EQ(terminal.Row(0), "top left" + std::string(100, ' ') + "right end");
  EXPECT_EQ(terminal.Row(20), "left" + std::string(106, ' ') + "right");
  EXPECT_EQ(terminal.Row(7), std::string(20, ' ') + "WINDOW");
  EXPECT_EQ(terminal.Row(31), std::string(94, ' ') + "CORNER");
  EXPECT_EQ(terminal.At(20, 7).background, 44);
  EXPECT_EQ(terminal.CursorColumn(), 25);
  EXPECT_EQ(terminal.CursorRow(), 10);

  terminal.ClearWritten();
  Write(screen, 0, 0, "w", 0x1F);
  terminal.Feed(renderer.Frame(screen));
  EXPECT_EQ(terminal.Written(), (std::set<std::pair<int, int>>{{20, 7}}));

  terminal.ClearWritten();
  renderer.Invalidate();  // a repaint: the terminal's cells around the screen again
  terminal.Feed(renderer.Frame(screen));
  EXPECT_EQ(terminal.Row(0), "top left" + std::string(100, ' ') + "right end");
  EXPECT_EQ(terminal.Row(7), std::string(20, ' ') + "wINDOW");
  EXPECT_TRUE(terminal.Faults().empty()) << terminal.Faults().front();

  ScreenRenderer top_left(true);  // not centred: at the top left, as voxta and voxtag are
  top_left.Resize(120, 40);
  EXPECT_EQ(top_left.Origin().column, 0);
  EXPECT_EQ(top_left.Origin().row, 0);
}

TEST(ScreenRenderer, PlainLinesFromTheTopToTheCursor) {
  TextScreen screen;
  for (int row = 0; row < 25; ++row) Write(screen, 0, row, std::string(80, ' '), 0x07);
  Write(screen, 0, 0, "Title \xC4\xC4", 0x1F);
  Write(screen, 2, 2, "indented", 0x07);
  Write(screen, 0, 9, "below the cursor", 0x07);
  screen.cursor_row = 3;  // a blank cursor row is left out
  EXPECT_EQ(host::PlainScreenLines(screen, true), "Title \u2500\u2500\r\n\r\n  indented\r\n");
  EXPECT_EQ(host::PlainScreenLines(screen, false), "Title --\r\n\r\n  indented\r\n");
  Write(screen, 0, 3, "Type here: ", 0x07);  // a cursor row with text is kept
  EXPECT_EQ(host::PlainScreenLines(screen, false), "Title --\r\n\r\n  indented\r\nType here:\r\n");
  // From a row below the top (the rows above are the terminal's own already).
  EXPECT_EQ(host::PlainScreenLines(screen, false, "\r\n", 2), "  indented\r\nType here:\r\n");
  EXPECT_EQ(host::PlainScreenLines(screen, false, "\r\n", 4), "");  // below the cursor: nothing
  screen.cursor_row = 0;
  screen.SetCell(0, 0, ' ', 0x07);
  EXPECT_EQ(host::PlainScreenLines(screen, false), " itle --\r\n");
}

TEST(ScreenRenderer, LocaleChoosesUtf8) {
  struct Case {
    const char *all, *ctype, *lang;
    bool utf8;
  };
  const Case cases[] = {
      {nullptr, nullptr, "en_US.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8", true},
      {"", "C.UTF-8", "C", true},
      {"C", "en_US.UTF-8", "en_US.UTF-8", false},
      {nullptr, nullptr, "POSIX", false},
      {nullptr, nullptr, nullptr, false},
      {nullptr, "en_GB.ISO-8859-1", "en_GB.UTF-8", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::LocaleIsUtf8(c.all, c.ctype, c.lang), c.utf8)
        << (c.all ? c.all : "-") << " " << (c.ctype ? c.ctype : "-") << " " << (c.lang ? c.lang : "-");
  }
}

}  // namespace
