#pragma once
// The screen of the tmux pane a program runs in, asked of tmux itself, as the PC takes it over.
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/host/terminal/pane_text.h"

namespace host {

// A pane's screen as the PC takes it over: the whole pane, the 80x25 cells of it that the
// emulated screen covers (its middle: where the renderer places a screen shown over the
// pane), and where the cursor stands on them, so that what a program writes goes below what the
// pane showed (as a file manager leaves the cursor on its command line), not over its top rows.
struct PaneScreen {
  PaneGrid pane;
  std::vector<std::uint8_t> cells;
  int cursor_column = 0;  // from 0, within the 80x25 screen
  int cursor_row = 0;
};

// What `tmux display-message -p '#{cursor_x} #{cursor_y} #{pane_width} #{pane_height}' ;
// capture-pane -p -e -N` writes: a line with the cursor's column and row and the pane's size,
// then the pane's text. A cursor outside the 80x25 screen stands on its nearest cell. Nothing
// when the first line is not those four numbers.
std::optional<PaneScreen> PaneOutputToScreen(std::string_view output);

// The screen of the pane this process runs in (the TMUX and TMUX_PANE variables say which);
// nothing outside tmux or when tmux does not answer within a second.
std::optional<PaneScreen> CaptureTmuxPane();

}  // namespace host
