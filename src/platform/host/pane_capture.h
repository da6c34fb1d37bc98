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

// The cells of the pane this process runs in (the TMUX and TMUX_PANE variables say which);
// nothing outside tmux or when tmux does not answer within a second.
std::optional<std::vector<std::uint8_t>> CaptureTmuxPane();

}  // namespace host
