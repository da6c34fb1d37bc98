#pragma once
// A terminal's screen as text with SGR colour sequences (what `tmux capture-pane -p -e` writes)
// turned back into cells: each with the glyph and the colours the terminal drew it in, and
// with its nearest form as a cell of a PC's text screen.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace host {

inline constexpr std::size_t kScreenCellBytes = 80 * 25 * 2;

struct PaneCell {
  std::string glyph = " ";  // the character in UTF-8, with its combining marks
  // The SGR sequence that draws it as the terminal did, from a reset ("\x1b[0m": the
  // terminal's own default colours).
  std::string sgr = "\x1b[0m";
  std::uint8_t width = 1;  // 2: the first cell of a wide character; 0: its second
  // As a PC cell: the code page 437 character (a blank where it has none) and the attribute
  // nearest the colours (bold brightens the foreground; the defaults are 07h).
  std::uint8_t character = ' ';
  std::uint8_t attribute = 0x07;

  bool DefaultBlank() const { return glyph == " " && sgr == "\x1b[0m"; }
};

struct PaneGrid {
  int columns = 0;
  int rows = 0;
  std::vector<PaneCell> cells;  // row after row

  bool Contains(int column, int row) const { return column >= 0 && row >= 0 && column < columns && row < rows; }
  const PaneCell& At(int column, int row) const { return cells[static_cast<std::size_t>(row * columns + column)]; }
};

// The text as a terminal of `columns` x `rows` showed it: what lies right of or below it is
// cut, what the text does not reach is a blank in the default colours.
PaneGrid PaneTextToGrid(std::string_view text, int columns, int rows);

// 4000 bytes of PC cells (character, attribute), row after row: the 80x25 cells of `grid`
// from (`left`, `top`); what lies outside the grid is blank in attribute 07h.
std::vector<std::uint8_t> GridToCells(const PaneGrid& grid, int left, int top);

}  // namespace host
