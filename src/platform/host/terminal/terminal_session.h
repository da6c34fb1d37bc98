#pragma once
// The controlling terminal as the program's screen: its modes, the alternate screen, standard
// error kept off the screen, the restore on every end, and job control.
//
// The terminal is ours only when it is there for us: a session exists only when standard
// output is the terminal (`| less`, `> file` leave it alone), and it is taken only while this
// process's group is the terminal's foreground group. A background group (`&`, `timeout`, a
// test runner) never sets the terminal's modes or writes to it; it takes the terminal when it
// comes to the foreground (`fg`), and a stop (Ctrl-Z) gives it back first.
//
// Taken, the terminal is in raw mode (no ICANON, ECHO, IEXTEN, IXON, ICRNL, INLCR, IGNCR,
// ISTRIP; VMIN 0, VTIME 0; ISIG stays, so Ctrl-C and Ctrl-Z are the host's signals, never DOS
// keys), on its alternate screen (TERM=linux and GNU screen have none: the screen is cleared
// instead), autowrap off, and standard error (when it is this terminal) goes to an unnamed file
// so that nothing (ALSA, SDL) scribbles over the screen; what landed there is printed on the real
// standard error when the terminal is given back (its last 64 KiB).
#include <termios.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace host {

struct TerminalOptions {
  std::string tty_path = "/dev/tty";
  std::string term;  // the TERM variable: "dumb" means no live screen, "linux..." no alternate screen
  bool utf8 = true;  // glyphs in UTF-8, else ASCII look-alikes
  // A window of GNU screen, which has no alternate screen unless its altscreen setting is on
  // (it is off by default): what the program drew would stay, mixed with what comes after.
  bool gnu_screen = false;
  // The terminal is ours whatever the standard handles are (tests that drive a pseudo-terminal
  // by its path): the screen is drawn there and keys are read from it.
  bool any_standard_handles = false;
  // The options the environment gives (TERM, LC_ALL / LC_CTYPE / LANG, STY and TMUX).
  static TerminalOptions FromEnvironment();
};

// GNU screen is the terminal when its STY is set and no tmux runs inside it.
bool InsideGnuScreen(const char* sty, const char* tmux);

// fd is a terminal and the same one as `tty_fd` (which may have been opened as /dev/tty).
bool SameTerminal(int fd, int tty_fd);

class TerminalSession {
 public:
  // The terminal `options` names, when it is there for us (a terminal, TERM not "dumb", standard
  // output that terminal); null otherwise. Nothing is taken yet.
  static std::unique_ptr<TerminalSession> Open(const TerminalOptions& options);
  ~TerminalSession();  // given back, if taken
  TerminalSession(const TerminalSession&) = delete;
  TerminalSession& operator=(const TerminalSession&) = delete;

  int Fd() const { return fd_; }
  // Standard input is this terminal too: keys are read from it (else from standard input).
  bool KeysFromTerminal() const { return keys_from_terminal_; }
  bool NoAlternateScreen() const { return no_alternate_screen_; }
  // This process's group is the terminal's foreground group.
  bool Foreground() const;
  bool Taken() const { return taken_; }

  // Takes the terminal, in the foreground only (false in the background, nothing touched): raw
  // mode, autowrap off, mouse reports when on, standard error captured and, with
  // `enter_screen`, the alternate screen (cleared where there is none). The restore is armed
  // first, so any end of the process from here on puts the terminal back.
  bool Take(bool enter_screen);
  // Puts the terminal back as it was before Take (in the background only standard error).
  void GiveBack();
  // The terminal's own modes back, but still on the alternate screen, cleared: for a child that
  // must not write on the normal screen.
  void GiveBackOnAlternateScreen();
  // After such a child, when the terminal is not to be taken again (the program ends): off the
  // alternate screen, so the normal screen shows what it showed before the program.
  void LeaveChildScreen();
  void Write(std::string_view bytes) const;  // while taken
  void SetMouseReporting(bool on);
  // Written before the usual restore bytes on every end (a graphics presenter's clean-up).
  void SetExtraRestoreBytes(std::string bytes);
  // The line end for text on the terminal in its own modes: "\n" where it makes CR LF of it.
  std::string_view LineEnd() const;
  // The terminal's size in cells; false when it does not say.
  bool Size(int& columns, int& rows) const;
  // The standard error capture starts over once it grows past a limit.
  void TrimStandardErrorCapture();

  enum class JobChange {
    kNone,
    kTaken,  // the terminal was taken (again): everything must be drawn anew
    kLost,   // the process is in the background now: the terminal was given up, untouched
  };
  // At a safe point, while the screen is wanted. A stop (Ctrl-Z): `before_stop` runs, the
  // terminal is given back, the process stops, and once continued in the foreground the
  // terminal is taken again. After a continue, and every kForegroundCheckInterval: a terminal
  // taken in the background is given up without a byte written; one not taken in the
  // foreground is taken; one taken in the foreground gets its modes set again (a shell may have
  // changed them while the process was stopped).
  JobChange FollowJobControl(std::chrono::steady_clock::time_point now, const std::function<void()>& before_stop);
  static constexpr std::chrono::milliseconds kForegroundCheckInterval{250};

 private:
  TerminalSession(int fd, const TerminalOptions& options);
  void Arm(std::string_view bytes);
  void SetRawMode();

  TerminalOptions options_;
  int fd_ = -1;
  termios saved_settings_{};  // the terminal's settings when the session opened
  bool keys_from_terminal_ = false;
  bool no_alternate_screen_ = false;  // the Linux console, GNU screen: cleared instead
  int saved_stderr_fd_ = -1;          // a copy of the real fd 2
  int stderr_capture_fd_ = -1;        // an unnamed file that is fd 2 while the terminal is taken
  std::string restore_bytes_;         // the extra bytes, then the modes, then off the screen
  std::string extra_restore_bytes_;
  bool taken_ = false;
  bool child_on_alternate_screen_ = false;
  bool mouse_ = false;
  std::chrono::steady_clock::time_point last_check_{};
};

}  // namespace host
