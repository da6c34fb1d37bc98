// The text of tmux capture-pane -p -e back to PC screen cells: characters to code page 437,
// SGR colours to attributes, what does not fit or has no form to blanks; and the cells as the
// terminal drew them, for drawing them again.
#include "platform/host/terminal/pane_text.h"

#include "platform/host/terminal/tmux_pane.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Cell {
  std::uint8_t character, attribute;
  bool operator==(const Cell&) const = default;
};

// The text's first 80 columns of its first 25 rows as PC cells.
std::vector<std::uint8_t> PaneTextToCells(std::string_view text) {
  return host::GridToCells(host::PaneTextToGrid(text, 80, 25), 0, 0);
}

Cell At(const std::vector<std::uint8_t>& cells, int column, int row) {
  const std::size_t at = static_cast<std::size_t>(row * 80 + column) * 2;
  return Cell{cells[at], cells[at + 1]};
}

TEST(PaneTextToCells, CharactersAndColours) {
  struct Case {
    const char* name;
    std::string text;
    int column, row;
    Cell cell;
  };
  const Case cases[] = {
      {"plain ASCII", "ab", 1, 0, {'b', 0x07}},
      {"a double line", "\xE2\x95\x94\xE2\x95\x90", 0, 0, {0xC9, 0x07}},
      {"a panel side in mc's colours", "\x1b[37m\x1b[44m\xE2\x95\x91", 0, 0, {0xBA, 0x17}},
      {"one SGR with both colours", "\x1b[36;41mx", 0, 0, {'x', 0x43}},  // cyan on red
      {"bold brightens", "\x1b[1;33mx", 0, 0, {'x', 0x0E}},
      {"bright foreground and background", "\x1b[91;104mx", 0, 0, {'x', 0x9C}},
      {"reset", "\x1b[44m\x1b[0mx", 0, 0, {'x', 0x07}},
      {"reverse video", "\x1b[7mx", 0, 0, {'x', 0x70}},
      {"256 colours, the nearest of the 16", "\x1b[38;5;196;48;5;21mx", 0, 0, {'x', 0x14}},
      {"true colour", "\x1b[38;2;0;170;0mx", 0, 0, {'x', 0x02}},
      {"no code page 437 form: a blank", "\xE2\x82\xAC", 0, 0, {' ', 0x07}},  // the euro sign
      {"a wide character takes two blanks", "\xE4\xB8\xADz", 2, 0, {'z', 0x07}},
      {"a broken UTF-8 byte is one blank", "\xC3z", 1, 0, {'z', 0x07}},
      {"an OSC is skipped", "\x1b]8;;http://x\x1b\\y", 0, 0, {'y', 0x07}},
      {"the next row", "a\nb", 0, 1, {'b', 0x07}},
      {"colours carry over the line end", "\x1b[44ma\nb", 0, 1, {'b', 0x17}},
      {"beyond the text: a blank", "a", 5, 3, {' ', 0x07}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(At(PaneTextToCells(c.text), c.column, c.row), c.cell) << c.name;
  }
}

TEST(PaneTextToCells, WhatDoesNotFitIsCut) {
  std::string text;
  for (int row = 0; row < 30; ++row) text += std::string(100, static_cast<char>('A' + row % 26)) + "\n";
  const std::vector<std::uint8_t> cells = PaneTextToCells(text);
  ASSERT_EQ(cells.size(), 4000u);
  EXPECT_EQ(At(cells, 79, 24), (Cell{'Y', 0x07}));
  EXPECT_EQ(At(cells, 79, 0), (Cell{'A', 0x07}));  // no wrap into the next row
  EXPECT_EQ(At(cells, 0, 1), (Cell{'B', 0x07}));
}

TEST(PaneTextToGrid, EachCellAsTheTerminalDrewIt) {
  const host::PaneGrid grid = host::PaneTextToGrid(
      "a\x1b[1;34;47mb\x1b[0m\xE2\x82\xAC\x1b[38;5;208mc\x1b[39;49m\xE4\xB8\xAD"
      "e\xCC\x81",
      8,
      2);
  ASSERT_EQ(grid.cells.size(), 16u);
  EXPECT_EQ(grid.At(0, 0).sgr, "\x1b[0m");  // the terminal's own colours, not grey on black
  EXPECT_FALSE(grid.At(0, 0).DefaultBlank());
  EXPECT_EQ(grid.At(1, 0).sgr, "\x1b[0;1;34;47m");
  EXPECT_EQ(grid.At(1, 0).attribute, 0x79);
  EXPECT_EQ(grid.At(2, 0).glyph, "\xE2\x82\xAC");  // the euro sign: a blank on the PC, itself here
  EXPECT_EQ(grid.At(2, 0).character, ' ');
  EXPECT_EQ(grid.At(3, 0).sgr, "\x1b[0;38;5;208m");
  EXPECT_EQ(grid.At(4, 0).width, 2);  // a wide character, then its second half
  EXPECT_EQ(grid.At(5, 0).width, 0);
  EXPECT_EQ(grid.At(6, 0).glyph, "e\xCC\x81");  // with its combining mark
  EXPECT_TRUE(grid.At(7, 0).DefaultBlank());
  EXPECT_TRUE(grid.At(0, 1).DefaultBlank());
}

TEST(PaneOutputToScreen, TheCursorLineThenTheText) {
  struct Case {
    const char* name;
    std::string output;
    bool read;
    int column, row;
  };
  const Case cases[] = {
      {"the cursor below two rows", "0 2 80 25\nfirst\nsecond\n", true, 0, 2},
      {"the cursor after a prompt", "10 14 80 24\n", true, 10, 14},
      {"right of the screen: its last column", "130 3 80 25\n", true, 79, 3},
      {"below the screen: its last row", "0 40 80 25\n", true, 0, 24},
      {"in a larger pane, counted from the middle part", "30 20 120 41\n", true, 10, 12},
      {"left of the middle part: its first column", "3 0 120 41\n", true, 0, 0},
      {"no line at all", "", false, 0, 0},
      {"no cursor in the first line", "first\nsecond\n", false, 0, 0},
      {"no pane size", "7 2\nfirst\n", false, 0, 0},
      {"something after the numbers", "1 2 80 25 3\nfirst\n", false, 0, 0},
      {"a negative column", "-1 2 80 25\nfirst\n", false, 0, 0},
      {"an empty pane", "0 0 0 25\n", false, 0, 0},
  };
  for (const Case& c : cases) {
    const std::optional<host::PaneScreen> pane = host::PaneOutputToScreen(c.output);
    ASSERT_EQ(pane.has_value(), c.read) << c.name;
    if (!pane) continue;
    EXPECT_EQ(pane->cursor_column, c.column) << c.name;
    EXPECT_EQ(pane->cursor_row, c.row) << c.name;
    EXPECT_EQ(pane->cells.size(), 4000u) << c.name;
  }
  // The text after the cursor's line is the screen, from its first row.
  const std::optional<host::PaneScreen> pane = host::PaneOutputToScreen("0 2 80 25\nfirst\nsecond\n");
  ASSERT_TRUE(pane);
  EXPECT_EQ(At(pane->cells, 0, 0), (Cell{'f', 0x07}));
  EXPECT_EQ(At(pane->cells, 0, 1), (Cell{'s', 0x07}));
}

// A screen shown over a pane larger than 80x25 stands in its middle: the PC takes those cells,
// and the whole pane is kept for what lies around them.
TEST(PaneOutputToScreen, ALargerPaneGivesItsMiddle) {
  std::string output = "0 0 100 29\n";
  for (int row = 0; row < 29; ++row) {
    std::string line(100, '.');
    line[10] = static_cast<char>('A' + row);  // the middle part's first column
    output += line + "\n";
  }
  const std::optional<host::PaneScreen> pane = host::PaneOutputToScreen(output);
  ASSERT_TRUE(pane);
  EXPECT_EQ(pane->pane.columns, 100);
  EXPECT_EQ(pane->pane.rows, 29);
  EXPECT_EQ(At(pane->cells, 0, 0), (Cell{'C', 0x07}));  // from column 10, row 2
  EXPECT_EQ(At(pane->cells, 0, 24), (Cell{'A' + 26, 0x07}));
  EXPECT_EQ(pane->pane.At(10, 0).glyph, "A");
}

}  // namespace
