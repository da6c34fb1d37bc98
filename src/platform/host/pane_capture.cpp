/*
 * Runs tmux to fetch the text and cursor of the current pane and turns them into 80x25 character
 * and attribute cells. CaptureTmuxPane collects the child's output through a pipe under a time
 * limit, PaneOutputToScreen splits off the cursor line, and PaneTextToCells walks the rest byte by
 * byte. Colour sequences change a Pen that lives on across lines, and a printed cell takes the
 * Pen's attribute at that moment. The two parsing functions start no process, so they can be run
 * on any text.
 */
#include "platform/host/pane_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "platform/host/cp437.h"

extern char** environ;

namespace host {

namespace {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr std::uint8_t kBlank = ' ';
constexpr std::uint8_t kPlainAttribute = 0x07;
constexpr auto kCaptureTimeout = std::chrono::seconds(1);

struct Rgb {
  int r, g, b;
};
// The 16 colours in terminal order (black, red, green, yellow, blue, magenta, cyan, white,
// then the bright ones) as a VGA shows them.
constexpr std::array<Rgb, 16> kPalette{{{0, 0, 0},
                                        {170, 0, 0},
                                        {0, 170, 0},
                                        {170, 85, 0},
                                        {0, 0, 170},
                                        {170, 0, 170},
                                        {0, 170, 170},
                                        {170, 170, 170},
                                        {85, 85, 85},
                                        {255, 85, 85},
                                        {85, 255, 85},
                                        {255, 255, 85},
                                        {85, 85, 255},
                                        {255, 85, 255},
                                        {85, 255, 255},
                                        {255, 255, 255}}};

// Compares squared distances in RGB. Only a strictly smaller distance replaces the best, so a tie
// keeps the lower number: 255,95,0 is 7325 away from both 3 (170,85,0) and 9 (255,85,85), and
// gives 3.
int NearestColour(Rgb c) {
  int best = 0;
  long best_distance = -1;
  for (int i = 0; i < 16; ++i) {
    const long dr = c.r - kPalette[i].r, dg = c.g - kPalette[i].g, db = c.b - kPalette[i].b;
    const long distance = dr * dr + dg * dg + db * db;
    if (best_distance < 0 || distance < best_distance) {
      best = i;
      best_distance = distance;
    }
  }
  return best;
}

// xterm's 256 colours: the 16, a 6x6x6 cube, 24 greys.
int Colour256(int n) {
  if (n < 16) return n;
  // With 16 taken off, the cube index is 36 * red + 6 * green + blue: 202 leaves 186, which splits
  // into 5, 1, 0 and so gives 255,95,0.
  if (n < 232) {
    constexpr int kLevels[6] = {0, 95, 135, 175, 215, 255};
    n -= 16;
    return NearestColour({kLevels[n / 36], kLevels[n / 6 % 6], kLevels[n % 6]});
  }
  const int grey = 8 + (n - 232) * 10;
  return NearestColour({grey, grey, grey});
}

// Terminal colour order has red in bit 0 and blue in bit 2; the PC the other way round.
int PcColour(int terminal) { return (terminal & 8) | (terminal & 2) | (terminal & 1) << 2 | (terminal & 4) >> 2; }

// The SGR state while text is read. Colours stay in terminal order until Attribute turns them into
// PC order; the defaults give 07h.
struct Pen {
  int foreground = 7;  // terminal colour numbers 0..15
  int background = 0;
  bool bold = false;
  bool reverse = false;

  std::uint8_t Attribute() const {
    int fg = foreground, bg = background;
    // Bold must brighten before the swap, so that under reverse the brightness moves to the
    // background with its colour: bold red on black, reversed, is terminal colour 0 on 9,
    // attribute C0h.
    if (bold && fg < 8) fg += 8;
    if (reverse) std::swap(fg, bg);
    return static_cast<std::uint8_t>(PcColour(bg) << 4 | PcColour(fg));
  }

  void Apply(const std::vector<int>& params) {
    if (params.empty()) {
      *this = Pen{};
      return;
    }
    for (std::size_t i = 0; i < params.size(); ++i) {
      const int p = params[i];
      if (p == 0) {
        *this = Pen{};
      } else if (p == 1) {
        bold = true;
      } else if (p == 22) {
        bold = false;
      } else if (p == 7) {
        reverse = true;
      } else if (p == 27) {
        reverse = false;
      } else if (p >= 30 && p <= 37) {
        foreground = p - 30;
      } else if (p == 39) {
        foreground = 7;
      } else if (p >= 40 && p <= 47) {
        background = p - 40;
      } else if (p == 49) {
        background = 0;
      } else if (p >= 90 && p <= 97) {
        foreground = p - 90 + 8;
      } else if (p >= 100 && p <= 107) {
        background = p - 100 + 8;
      } else if (p == 38 || p == 48) {
        int colour = -1;
        // Steps over the numbers that belong to the colour; otherwise the 1 in 38;5;1 would be
        // taken as bold.
        if (i + 2 < params.size() && params[i + 1] == 5) {
          colour = Colour256(params[i + 2] & 0xFF);
          i += 2;
        } else if (i + 4 < params.size() && params[i + 1] == 2) {
          colour = NearestColour({params[i + 2], params[i + 3], params[i + 4]});
          i += 4;
        }
        if (colour >= 0) (p == 38 ? foreground : background) = colour;
      }
    }
  }
};

// Built once, on first use, by inverting Cp437ToUnicode. emplace keeps an existing entry, so if
// two codes share a character the lower one wins; 0 and FFh are left out.
const std::map<char32_t, std::uint8_t>& UnicodeToCp437() {
  static const std::map<char32_t, std::uint8_t> table = [] {
    std::map<char32_t, std::uint8_t> t;
    for (int code = 1; code < 0xFF; ++code) t.emplace(Cp437ToUnicode(static_cast<std::uint8_t>(code)), code);
    return t;
  }();
  return table;
}

// Cells a character takes on a terminal: 2 for the wide East Asian forms and emoji, 0 for
// combining marks, 1 otherwise.
int CellWidth(char32_t c) {
  if ((c >= 0x300 && c <= 0x36F) || c == 0x200B || (c >= 0xFE00 && c <= 0xFE0F)) return 0;
  if ((c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF) || (c >= 0xAC00 && c <= 0xD7A3) ||
      (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) || (c >= 0xFF00 && c <= 0xFF60) ||
      (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) || (c >= 0x1F900 && c <= 0x1F9FF) ||
      (c >= 0x20000 && c <= 0x3FFFD)) {
    return 2;
  }
  return 1;
}

}  // namespace

std::vector<std::uint8_t> PaneTextToCells(std::string_view text) {
  std::vector<std::uint8_t> cells(kScreenCellBytes);
  for (std::size_t i = 0; i < cells.size(); i += 2) {
    cells[i] = kBlank;
    cells[i + 1] = kPlainAttribute;
  }
  Pen pen;
  int row = 0, column = 0;
  // A character outside the screen is dropped but the column still counts on, so a long line is
  // cut instead of wrapping; only a newline moves to the next row.
  auto put = [&](std::uint8_t character) {
    if (row < kRows && column < kColumns) {
      const std::size_t at = static_cast<std::size_t>(row * kColumns + column) * 2;
      cells[at] = character;
      cells[at + 1] = pen.Attribute();
    }
    ++column;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte == 0x1B) {
      if (i + 1 < text.size() && text[i + 1] == '[') {
        // CSI parameters final: only SGR (m) means anything in a capture.
        std::size_t j = i + 2;
        std::vector<int> params;
        int value = 0;
        bool have_value = false;
        while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x30 &&
               static_cast<unsigned char>(text[j]) <= 0x3F) {
          if (text[j] >= '0' && text[j] <= '9') {
            // The cap keeps a long run of digits from overflowing the int.
            value = std::min(value * 10 + (text[j] - '0'), 100000);
            have_value = true;
          } else if (text[j] == ';' || text[j] == ':') {
            params.push_back(have_value ? value : 0);
            value = 0;
            have_value = false;
          }
          ++j;
        }
        // The last number has no separator after it, and an omitted one counts as 0: ESC[m leaves
        // the list empty, ESC[1;m gives 1, 0.
        if (have_value || !params.empty()) params.push_back(have_value ? value : 0);
        while (j < text.size() && static_cast<unsigned char>(text[j]) >= 0x20 &&
               static_cast<unsigned char>(text[j]) <= 0x2F) {
          ++j;
        }
        if (j < text.size() && text[j] == 'm') pen.Apply(params);
        i = j + 1;
      } else if (i + 1 < text.size() && text[i + 1] == ']') {
        // OSC (a hyperlink, say) up to BEL or ESC backslash.
        std::size_t j = i + 2;
        while (j < text.size() && text[j] != '\a' && !(text[j] == 0x1B && j + 1 < text.size() && text[j + 1] == '\\'))
          ++j;
        i = j < text.size() && text[j] == '\a' ? j + 1 : j + 2;
      } else {
        i += 2;  // a two-byte escape (a character set choice)
      }
      continue;
    }
    if (byte == '\n') {
      ++row;
      column = 0;
      ++i;
      continue;
    }
    if (byte < 0x20) {  // other control codes take no cell
      ++i;
      continue;
    }
    // One UTF-8 character; a broken sequence counts as one unknown character.
    char32_t c = byte;
    int length = 1;
    if (byte >= 0xF0 && byte <= 0xF4) {
      length = 4;
      c = byte & 0x07;
    } else if (byte >= 0xE0) {
      length = 3;
      c = byte & 0x0F;
    } else if (byte >= 0xC2 && byte < 0xE0) {
      length = 2;
      c = byte & 0x1F;
    } else if (byte >= 0x80) {
      c = 0xFFFD;
    }
    // Each continuation byte adds six bits: E2 94 80 goes from 2 to 94h to U+2500. A byte that
    // does not continue the sequence ends it and is not consumed, so in E2 94 41 the A is still
    // read as a character of its own.
    for (int k = 1; k < length; ++k) {
      if (i + static_cast<std::size_t>(k) >= text.size() ||
          (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0xC0) != 0x80) {
        c = 0xFFFD;
        length = k;
        break;
      }
      c = c << 6 | (static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]) & 0x3F);
    }
    i += static_cast<std::size_t>(length);
    const int width = CellWidth(c);
    if (width == 0) continue;
    std::uint8_t code = kBlank;
    // ASCII keeps its byte without the table; what the table lacks stays blank.
    if (c < 0x80) {
      code = static_cast<std::uint8_t>(c);
    } else if (auto it = UnicodeToCp437().find(c); it != UnicodeToCp437().end()) {
      code = it->second;
    }
    // A wide character leaves two blanks, so what follows it on the row keeps its column.
    for (int k = 0; k < width; ++k) put(width == 1 ? code : kBlank);
  }
  return cells;
}

std::optional<PaneScreen> PaneOutputToScreen(std::string_view output) {
  const std::size_t line_end = output.find('\n');
  if (line_end == std::string_view::npos) return std::nullopt;
  int column = 0, row = 0;
  char rest = 0;
  // sscanf needs a terminated string, which a string_view does not promise. The %c catches
  // anything after the second number: "12 5" converts 2 items and passes, "12 5x" converts 3 and
  // is refused.
  const std::string line(output.substr(0, line_end));
  if (std::sscanf(line.c_str(), "%d %d%c", &column, &row, &rest) != 2 || column < 0 || row < 0) return std::nullopt;
  return PaneScreen{
      PaneTextToCells(output.substr(line_end + 1)), std::min(column, kColumns - 1), std::min(row, kRows - 1)};
}

std::optional<PaneScreen> CaptureTmuxPane() {
  const char* tmux = std::getenv("TMUX");
  if (!tmux || !*tmux) return std::nullopt;
  int pipe_fds[2];
  // Close-on-exec keeps both pipe ends from staying open in the child; the dup2 below makes its
  // stdout a copy without that flag.
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return std::nullopt;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Both in one call of tmux, so that the cursor belongs to the text.
  std::vector<std::string> args = {"tmux", "display-message", "-p"};
  const char* pane = std::getenv("TMUX_PANE");
  const auto target = [&] {
    if (!pane || !*pane) return;
    args.push_back("-t");
    args.push_back(pane);
  };
  target();
  // The lone ; is tmux's own command separator, passed as an argument since no shell is involved.
  // Each of the two commands needs its own -t.
  args.insert(args.end(), {"#{cursor_x} #{cursor_y}", ";", "capture-pane", "-p", "-e"});
  target();
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change from here until the spawn.
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t child = -1;
  const int spawned = ::posix_spawnp(&child, "tmux", &actions, nullptr, argv.data(), environ);
  // After the spawn the parent's copy of the write end must be closed as well, or read would never
  // report the end of the output.
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipe_fds[1]);
  if (spawned != 0) {
    ::close(pipe_fds[0]);
    return std::nullopt;
  }
  std::string text;
  // One deadline for the whole answer, not one for each read, so a slow trickle of output cannot
  // extend it.
  const auto deadline = std::chrono::steady_clock::now() + kCaptureTimeout;
  bool complete = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) break;
    pollfd fd{pipe_fds[0], POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[8192];
    const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
    if (got > 0) {
      text.append(buffer, static_cast<std::size_t>(got));
    } else if (got == 0) {
      // Only end of file makes the text complete; after a timeout or a read error the partial text
      // is discarded.
      complete = true;
      break;
    } else if (errno != EINTR) {
      break;
    }
  }
  ::close(pipe_fds[0]);
  // A child that may still be running is killed first, so that waitpid does not wait on a stuck
  // tmux. The wait is needed in either case, or the child would remain as a zombie.
  if (!complete) ::kill(child, SIGKILL);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!complete || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return PaneOutputToScreen(text);
}

}  // namespace host
