// Saves the tmux pane this runs in as a 4000-byte screen dump for the screen= machine setting (the
// middle 80x25 cells of a larger pane, where dirvox shows its screen):
//   build/tools/save_pane FILE
// Run it where the screen to keep is showing (for example from a file manager's command line,
// or with `tmux run-shell -t PANE 'build/tools/save_pane FILE'`).
#include <cstdio>
#include <fstream>
#include <vector>

#include "platform/host/terminal/tmux_pane.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FILE   (inside tmux: the pane as 80x25 cells, its middle when larger)\n", argv[0]);
    return 2;
  }
  const std::optional<host::PaneScreen> pane = host::CaptureTmuxPane();
  if (!pane) {
    std::fprintf(stderr, "%s: not inside tmux, or tmux capture-pane failed\n", argv[0]);
    return 1;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(pane->cells.data()), static_cast<std::streamsize>(pane->cells.size()));
  out.close();
  if (!out) {
    std::fprintf(stderr, "%s: cannot write %s\n", argv[0], argv[1]);
    return 1;
  }
  return 0;
}
