#pragma once
// The host with a live screen: the emulated text screen drawn in the controlling terminal,
// keys (and mouse reports, when asked for) read from it. Without a terminal it behaves exactly
// as StdioHost, which it holds for that case.
//
// While the screen is up the terminal is in raw mode (no ICANON, ECHO, ISIG, IEXTEN, IXON,
// ICRNL, INLCR, IGNCR, ISTRIP; VMIN 0, VTIME 0), on its alternate screen (TERM=linux has none:
// the screen is cleared instead), autowrap off, and standard error (when it is this terminal)
// goes to an unnamed file so that nothing (ALSA, SDL) scribbles over the screen; what landed
// there is printed on the real standard error when the screen goes away (its last 64 KiB).
// Every way out puts all of it back (see terminal_restore.h).
#include <chrono>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/graphics_presenter.h"
#include "platform/host/key_decoder.h"
#include "platform/host/screen_renderer.h"
#include "platform/host/stdio_host.h"
#include "platform/host/terminal_restore.h"
#include "platform/machine/machine.h"

namespace host {

struct TerminalOptions {
  std::string tty_path = "/dev/tty";
  std::string term;  // the TERM variable: "dumb" means no live screen, "linux..." no alternate screen
  bool utf8 = true;  // glyphs in UTF-8, else ASCII look-alikes
  // A window of GNU screen, which has no alternate screen unless its altscreen setting is on
  // (it is off by default): what the program drew would stay, mixed with what comes after.
  bool gnu_screen = false;
  // The options the environment gives (TERM, LC_ALL / LC_CTYPE / LANG, STY and TMUX).
  static TerminalOptions FromEnvironment();
};

// GNU screen is the terminal when its STY is set and no tmux runs inside it.
bool InsideGnuScreen(const char* sty, const char* tmux);

class TerminalHost : public pc::HostConsole {
 public:
  // Takes the terminal the options name (the controlling terminal by default) when it is one:
  // raw mode, the alternate screen and standard error's capture start at once, so that what a
  // sound library prints while it opens stays off the screen. Otherwise (no terminal, TERM=dumb,
  // or another host already running) the host is the plain one. Either way the termination
  // signals are handled.
  static std::unique_ptr<TerminalHost> Create();
  static std::unique_ptr<TerminalHost> Create(const TerminalOptions& options);
  ~TerminalHost() override;  // Finish(true) with the screen last seen, if Finish was not called
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // The live screen is drawn (false: console lines go to standard error, keys come from
  // standard input, as with StdioHost).
  bool HasTerminal() const { return tty_fd_ >= 0; }

  // At safe points: keys, signals, and a frame of the screen when one is due (at once after a
  // resize or a continue; at most 60 a second for a second after input, else 3). A wait draws
  // the frame first, so the screen shows what the foreground did before it sleeps. With a
  // termination signal pending it calls the termination handler (once).
  void Poll(pc::Machine& machine) override;
  void WaitForInput(pc::Machine& machine, std::chrono::milliseconds timeout) override;
  // Short chunks while input came within the last second or graphics are shown, else long ones.
  std::chrono::milliseconds PaceChunk() const override;
  bool InputEnded() const override;
  // The DOS standard output, on fd 1. When fd 1 is this terminal and the live screen is up, the
  // screen is left first (its text kept on the normal screen, as at the end), so the output
  // stays readable after the end however long it is; the live screen does not come back, and
  // later console lines are plain lines on standard error.
  void StandardOutput(std::string_view text) override;
  // Console lines are on the live screen; they are printed to standard error only while the
  // screen is not up (no terminal, a child running, after Finish).
  void PlainLine(std::string_view line) override;
  const std::string& StandardOutputProblem() const { return plain_.StandardOutputProblem(); }

  // Mouse reporting (xterm: CSI ?1000h and ?1006h) is on only when asked for; reports are
  // kept until taken (at most kMaxMouseReports, the oldest dropped).
  static constexpr std::size_t kMaxMouseReports = 256;
  // With the machine's mouse driver installed, Poll hands every report to it instead (the
  // terminal's cell under the emulated screen's rows as the renderer shows them).
  bool MouseAvailable() const override { return HasTerminal(); }
  void SetMouseReporting(bool on) override { EnableMouse(on); }
  void EnableMouse(bool on);
  std::vector<MouseReport> TakeMouseReports();

  // SIGTERM, SIGHUP, SIGINT: the first is noted and the program is to end through its exit
  // chain; a second one ends the process at once. The handler runs once, from Poll at a safe
  // point of the foreground. The default handler ends the program with exit code 128 + the
  // signal number: machine.runtime().Halt(128 + signal).
  bool TerminationRequested() const { return TerminationSignal() != 0; }
  int TerminationSignalNumber() const { return TerminationSignal(); }
  void SetTerminationHandler(std::function<void(int signal)> handler) { termination_handler_ = std::move(handler); }

  // The end: leaves the live screen and, with `keep_screen`, writes the emulated screen from the
  // top (see KeepNormalScreen) to the cursor row into the terminal's normal screen as plain
  // lines; then the terminal is as it was (termios, cursor shown, colours reset, autowrap on,
  // mouse reporting off) and the signal handlers are removed. Uses the machine last polled, so
  // call it while that machine still exists. Later calls do nothing.
  void Finish(bool keep_screen);

  // Around a child process that uses the terminal. SuspendForChild writes the emulated screen
  // (top to cursor) to the normal screen and gives the terminal back in its own mode.
  // ResumeAfterChild throws away the input typed meanwhile, takes the terminal again and, as
  // the BIOS would after a shell cleared it, blanks the emulated screen (20h in attribute 07h)
  // and puts the cursor at 0,0 (video mode and cursor shape stay); then it repaints. Without a
  // terminal only the emulated screen is blanked.
  void SuspendForChild(pc::Machine& machine) override;
  void ResumeAfterChild(pc::Machine& machine) override;
  bool ChildRan() const { return child_ran_; }

  // The terminal's normal screen is not to be written to: a child runs on the alternate screen
  // (cleared, with the emulated screen's lines on it), so that leaving it at the end shows
  // the terminal exactly as it was. Without an alternate screen (TERM=linux) nothing changes.
  // With the `cells` of the pane the emulated screen started as and the row its cursor stood
  // on: the normal screen shows those rows above it, so an emulated screen left there (at the
  // end, or when standard output comes) goes out from the first row that is not one of them
  // (after the program's lines scrolled them up, if they did), from the terminal's cursor.
  void KeepNormalScreen(std::span<const std::uint8_t> cells = {}, int cursor_row = 0);

  // The graphics screen's presenter, polled at safe points with `adapter` (and every few
  // milliseconds while the foreground waits, so that a window's keys answer at once). While it
  // covers the terminal, the text screen is not drawn; when it stops, the text screen is drawn
  // whole again. It goes before the terminal is given back at the end, and lets go of the
  // terminal around a child.
  void AttachGraphics(std::unique_ptr<GraphicsPresenter> presenter, pc::GraphicsAdapter* adapter);
  int TtyFd() const { return tty_fd_; }
  bool Utf8() const { return options_.utf8; }
  // Written before the usual restore bytes on every end (the presenter's clean-up).
  void SetExtraRestoreBytes(std::string bytes);

  // What the renderer decided last, for tests.
  const ScreenRenderer& Renderer() const { return renderer_; }

 private:
  TerminalHost(int tty_fd, const TerminalOptions& options);
  explicit TerminalHost(const TerminalOptions& options);

  void TakeTerminal(bool enter_screen);
  void LeaveTerminal(const TextScreen* keep);
  int KeptFromRow(const TextScreen& screen) const;
  void SetRawMode();
  void TrimStandardErrorCapture();
  void QueryTerminalSize();
  void HandleSignals();
  void ReadInput(pc::Machine& machine, int timeout_ms);
  void DrawFrame(pc::Machine& machine);
  bool Responsive(std::chrono::steady_clock::time_point now) const;
  bool FrameDue(bool at_wait) const;  // at a wait of the foreground, or at a safe point
  void CheckTermination(pc::Machine& machine);
  void DeliverMouseReports(pc::Machine& machine);
  void PollGraphics(pc::Machine& machine);
  void WaitWithGraphics(pc::Machine& machine, std::chrono::milliseconds timeout);
  static void BlankScreen(pc::Machine& machine);
  bool ScreenUp() const { return HasTerminal() && taken_ && !suspended_ && !finished_; }

  TerminalOptions options_;
  StdioHost plain_;  // the host without a terminal, and its console lines
  int tty_fd_ = -1;
  termios saved_settings_{};          // the terminal's settings before we took it
  bool no_alternate_screen_ = false;  // the Linux console, GNU screen: cleared instead
  int saved_stderr_fd_ = -1;          // a copy of the real fd 2
  int stderr_capture_fd_ = -1;        // an unnamed file that is fd 2 while the screen is up
  std::string restore_bytes_;
  std::string extra_restore_bytes_;  // the presenter's, written first

  bool taken_ = false;
  bool suspended_ = false;
  bool finished_ = false;
  bool terminal_lost_ = false;  // the terminal hung up
  bool mouse_enabled_ = false;
  bool keep_normal_screen_ = false;
  std::vector<std::uint8_t> pane_rows_above_;  // the cells of the pane's rows above its cursor
  int pane_cursor_row_ = 0;
  bool child_ran_ = false;
  std::string child_restore_bytes_;  // the restore around a child that keeps the alternate screen
  bool repaint_now_ = false;
  bool termination_handled_ = false;
  bool owns_signals_ = false;  // this host installed the process's signal handlers
  std::function<void(int)> termination_handler_;

  pc::Machine* machine_ = nullptr;  // the machine last polled, for Finish and StandardOutput
  KeyDecoder decoder_;
  std::vector<MouseReport> mouse_reports_;
  ScreenRenderer renderer_;
  TextScreen last_screen_;  // the screen of the last frame
  bool have_screen_ = false;
  std::chrono::steady_clock::time_point last_frame_{};
  std::chrono::steady_clock::time_point last_input_{};  // bytes read from the terminal
  int frames_since_trim_ = 0;

  std::unique_ptr<GraphicsPresenter> graphics_;
  pc::GraphicsAdapter* adapter_ = nullptr;
  bool covered_ = false;  // the presenter covered the text screen at the last poll
};

}  // namespace host
