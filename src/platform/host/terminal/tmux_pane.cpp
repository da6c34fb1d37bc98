/*
 * Asks tmux for the cursor, size and text of the pane this process runs in, and cuts the emulated
 * screen out of the answer. CaptureTmuxPane runs one tmux child with its output on a pipe and
 * reads until end of file or a deadline. Only a complete answer from a child that exited with 0
 * goes on to PaneOutputToScreen, which works on the text alone.
 */
#include "platform/host/terminal/tmux_pane.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/terminal/screen_renderer.h"

extern char** environ;

namespace host {

namespace {

constexpr auto kCaptureTimeout = std::chrono::seconds(1);
constexpr int kLargestPane = 10000;  // columns or rows: a larger answer is no pane

}  // namespace

std::optional<PaneScreen> PaneOutputToScreen(std::string_view output) {
  const std::size_t line_end = output.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  int column = 0, row = 0, width = 0, height = 0;
  char rest = 0;
  const std::string line(output.substr(0, line_end));
  // The closing %c catches anything after the fourth number: "5 3 80 24" converts four items and
  // passes, "5 3 80 24x" converts five and is refused.
  if (std::sscanf(line.c_str(), "%d %d %d %d%c", &column, &row, &width, &height, &rest) != 4 || column < 0 || row < 0 ||
      width <= 0 || height <= 0 || width > kLargestPane || height > kLargestPane)
    return std::nullopt;
  PaneScreen screen;
  screen.pane = PaneTextToGrid(output.substr(line_end + 1), width, height);
  const ScreenOrigin origin = PlaceScreen(width, height, true);
  screen.cells = GridToCells(screen.pane, origin.column, origin.row);
  // Pane coordinates become screen coordinates: with an origin row of 10, a cursor on pane row 40
  // gives 30 and is held to 24, one on row 4 gives -6 and is held to 0.
  screen.cursor_column = std::clamp(column - origin.column, 0, kTextColumns - 1);
  screen.cursor_row = std::clamp(row - origin.row, 0, kTextRows - 1);
  return screen;
}

std::optional<PaneScreen> CaptureTmuxPane() {
  const char* tmux = std::getenv("TMUX");
  if (!tmux || !*tmux) return std::nullopt;
  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  // The copy on standard output survives the exec, while both original ends close in the child.
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Both in one call of tmux, so that the cursor belongs to the text; -N keeps the blanks at the
  // ends of the lines, which may be coloured.
  std::vector<std::string> args = {"tmux", "display-message", "-p"};
  const char* pane = std::getenv("TMUX_PANE");
  const auto target = [&] {
    if (!pane || !*pane) return;
    args.push_back("-t");
    args.push_back(pane);
  };
  target();
  args.insert(args.end(),
              {"#{cursor_x} #{cursor_y} #{pane_width} #{pane_height}", ";", "capture-pane", "-p", "-e", "-N"});
  target();
  // Pointers are taken only once args is complete, since a growing vector would move its strings.
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, "tmux", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + kCaptureTimeout;
  bool complete = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    // Less than a whole millisecond left rounds down to 0 and ends the wait.
    if (left <= 0) break;
    pollfd fd{pipe_fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes round again, and the deadline check decides.
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[8192];
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      complete = true;
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(pipe_fds[0]);
  // Without the kill, waitpid could block on a tmux that hangs.
  if (!complete) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return PaneOutputToScreen(text);
}

}  // namespace host
