#pragma once
// The screen a terminal multiplexer shows: the text of `tmux capture-pane -p -e` (UTF-8 with
// SGR colour sequences) turned back into the 80x25 text cells of a PC screen.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace host {

inline constexpr std::size_t kScreenCellBytes = 80 * 25 * 2;

// 4000 bytes of cells (character, attribute), row after row. Characters that code page 437
// has become their byte, every other one a blank; colours become the attribute's nearest of
// the 16 (bold brightens the foreground). What lies right of column 80 or below row 25 is cut,
// what the text does not reach is blank in attribute 07h.
std::vector<std::uint8_t> PaneTextToCells(std::string_view text);

// A pane's screen as the PC takes it over: its cells and where its cursor stands, so that what
// a program writes goes below what the pane showed (as a file manager leaves the cursor on
// its command line), not over its top rows.
struct PaneScreen {
  std::vector<std::uint8_t> cells;
  int cursor_column = 0;  // from 0, within the 80x25 screen
  int cursor_row = 0;
};

// What `tmux display-message -p '#{cursor_x} #{cursor_y}' ; capture-pane -p -e` writes: a line
// with the cursor's column and row, then the pane's text. A cursor right of or below the
// 80x25 screen stands on its last column or row. Nothing when the first line is no cursor.
std::optional<PaneScreen> PaneOutputToScreen(std::string_view output);

// The screen of the pane this process runs in (the TMUX and TMUX_PANE variables say which);
// nothing outside tmux or when tmux does not answer within a second.
std::optional<PaneScreen> CaptureTmuxPane();

}  // namespace host
