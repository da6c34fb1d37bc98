#pragma once
// The host console with a live screen: the emulated text screen drawn in the terminal session
// (terminal_session.h) at the pace of the frame pacer (screen_pacer.h), keys (and mouse
// reports, when asked for) read from it (terminal_input.h), the signals the signal bridge
// (signal_bridge.h) noted answered at safe points. It composes them; what it keeps itself is what the screen showed
// and what goes where.
//
// Without a session (no terminal, standard output not the terminal, TERM=dumb), and while the
// session is not taken (a background process group, a child running), it is the plain host:
// console lines on standard error, keys from standard input (StdioHost, which it holds). Keys
// come from the terminal only when standard input is the terminal; otherwise from standard
// input, also while the screen is drawn.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/graphics/graphics_presenter.h"
#include "platform/host/terminal/screen_pacer.h"
#include "platform/host/terminal/screen_renderer.h"
#include "platform/host/terminal/stdio_host.h"
#include "platform/host/terminal/terminal_input.h"
#include "platform/host/terminal/terminal_session.h"
#include "platform/machine/machine.h"

namespace host {

class TerminalHost : public pc::HostConsole {
 public:
  // The session on the terminal the options name (the controlling terminal by default) when it
  // is there for us, taken at once in the foreground: raw mode, the alternate screen and standard
  // error's capture start before anything else, so that what a sound library prints while it
  // opens stays off the screen. A second host while one lives is a plain one. Either way the
  // termination signals are handled.
  static std::unique_ptr<TerminalHost> Create();
  static std::unique_ptr<TerminalHost> Create(const TerminalOptions& options);
  ~TerminalHost() override;  // Finish(true) with the screen last seen, if Finish was not called
  TerminalHost(const TerminalHost&) = delete;
  TerminalHost& operator=(const TerminalHost&) = delete;

  // There is a terminal for the live screen (it may be in the background for now).
  bool HasTerminal() const { return session_ != nullptr; }
  // The live screen is drawn now.
  bool ScreenUp() const { return session_ && session_->Taken() && !suspended_ && !finished_ && !left_for_output_; }

  // At safe points: job control, keys, signals, and a frame of the screen when the pacer says
  // one is due. A wait draws the frame first, so the screen shows what the foreground did before
  // it sleeps. With a termination signal pending it calls the termination handler (once).
  void Poll(pc::Machine& machine) override;
  void WaitForInput(pc::Machine& machine, std::chrono::milliseconds timeout) override;
  std::chrono::milliseconds PaceChunk() const override;
  bool InputEnded() const override;
  // The DOS standard output, on fd 1. When fd 1 is this terminal and the live screen is up, the
  // screen is left first (its text kept on the normal screen, as at the end), so the output
  // stays readable after the end however long it is; the live screen does not come back, and
  // later console lines are plain lines on standard error.
  void StandardOutput(std::string_view text) override;
  // Console lines are on the live screen; they are printed to standard error only while the
  // screen is not up (no terminal, the background, a child running, after Finish).
  void PlainLine(std::string_view line) override;
  const std::string& StandardOutputProblem() const { return plain_.StandardOutputProblem(); }

  // Mouse reporting (xterm: CSI ?1000h and ?1006h) is on only when asked for; reports are
  // kept until taken (see TerminalInput).
  // With the machine's mouse driver installed, Poll hands every report to it instead (the
  // terminal's cell under the emulated screen's rows as the renderer shows them).
  bool MouseAvailable() const override { return session_ && session_->KeysFromTerminal(); }
  void SetMouseReporting(bool on) override { EnableMouse(on); }
  void EnableMouse(bool on);
  std::vector<MouseReport> TakeMouseReports() { return input_.TakeMouseReports(); }

  // SIGTERM, SIGHUP, SIGINT (Ctrl-C): the first is noted and the program is to end through its
  // exit chain; a second one ends the process at once. The handler runs once, from Poll at a
  // safe point of the foreground. The default handler ends the program with exit code 128 +
  // the signal number: machine.runtime().Halt(128 + signal). After the end, the process is to
  // end by that signal (EndBySignal), as shells expect.
  bool TerminationRequested() const { return TerminationSignalNumber() != 0; }
  int TerminationSignalNumber() const;
  void SetTerminationHandler(std::function<void(int signal)> handler) { termination_handler_ = std::move(handler); }

  // The end: leaves the live screen and, with `keep_screen`, writes the emulated screen from the
  // top (see KeepNormalScreen) to the cursor row into the terminal's normal screen as plain
  // lines; then the terminal is as it was (termios, cursor shown, colours reset, autowrap on,
  // mouse reporting off) and the signal handlers are removed. In the background nothing is
  // written. Uses the machine last polled, so call it while that machine still exists. Later
  // calls do nothing.
  void Finish(bool keep_screen);

  // Around a child process that uses the terminal. SuspendForChild writes the emulated screen
  // (top to cursor) to the normal screen and gives the terminal back in its own mode.
  // ResumeAfterChild throws away the input typed meanwhile, takes the terminal again and, as
  // the BIOS would after a shell cleared it, blanks the emulated screen (20h in attribute 07h)
  // and puts the cursor at 0,0 (video mode and cursor shape stay); then it repaints. Without a
  // terminal only the emulated screen is blanked; a program that is to end (a termination
  // signal came meanwhile) does not take the terminal again.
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

  // The emulated screen in the middle of a terminal larger than it, over `backdrop` when one is
  // given (what the terminal showed: see ScreenRenderer::SetBackdrop). Mouse reports count from
  // the screen's corner.
  void ShowScreenOver(std::optional<PaneGrid> backdrop) {
    renderer_.SetCentred(true);
    if (backdrop) renderer_.SetBackdrop(std::move(*backdrop));
  }

  // The graphics screen's presenter, polled at safe points with `adapter` (and every few
  // milliseconds while the foreground waits, so that a window's keys answer at once). While it
  // covers the terminal, the text screen is not drawn; when it stops, the text screen is drawn
  // whole again. It goes before the terminal is given back at the end, and lets go of the
  // terminal around a child and a stop. A presenter that draws on the terminal is polled only
  // while the screen is up.
  void AttachGraphics(std::unique_ptr<GraphicsPresenter> presenter, pc::GraphicsAdapter* adapter);
  int TtyFd() const { return session_ ? session_->Fd() : -1; }
  bool Utf8() const { return options_.utf8; }
  // Written before the usual restore bytes on every end (the presenter's clean-up).
  void SetExtraRestoreBytes(std::string bytes);

  // What the renderer decided last, for tests.
  const ScreenRenderer& Renderer() const { return renderer_; }

 private:
  explicit TerminalHost(const TerminalOptions& options, bool owns_signals);

  bool Take(bool enter_screen);
  void LeaveTerminal(const TextScreen* keep);
  int KeptFromRow(const TextScreen& screen) const;
  void QueryTerminalSize();
  void FollowSignals();
  bool KeysFromTerminal() const { return session_ && session_->KeysFromTerminal(); }
  void ReadInput(pc::Machine& machine, int timeout_ms);
  void SleepUntilSignal(std::chrono::milliseconds timeout);
  void DrawFrame(pc::Machine& machine);
  void CheckTermination(pc::Machine& machine);
  void DeliverMouseReports(pc::Machine& machine);
  bool GraphicsOnTerminal() const { return graphics_ && graphics_->UsesTerminal(); }
  void PollGraphics(pc::Machine& machine);
  void WaitWithGraphics(pc::Machine& machine, std::chrono::milliseconds timeout);
  static void BlankScreen(pc::Machine& machine);

  TerminalOptions options_;
  StdioHost plain_;  // the host without a terminal, and its console lines
  std::unique_ptr<TerminalSession> session_;
  bool owns_signals_ = false;  // this host installed the process's signal handlers

  bool suspended_ = false;  // a child has the terminal
  bool finished_ = false;
  bool left_for_output_ = false;  // standard output came on the terminal: the screen is gone for good
  bool keep_normal_screen_ = false;
  std::vector<std::uint8_t> pane_rows_above_;  // the cells of the pane's rows above its cursor
  int pane_cursor_row_ = 0;
  bool child_ran_ = false;
  bool termination_handled_ = false;
  std::function<void(int)> termination_handler_;

  pc::Machine* machine_ = nullptr;  // the machine last polled, for Finish and StandardOutput
  TerminalInput input_;             // keys and mouse reports from the terminal
  ScreenRenderer renderer_;
  ScreenPacer pacer_;
  TextScreen last_screen_;  // the screen of the last frame
  bool have_screen_ = false;
  int frames_since_trim_ = 0;

  std::unique_ptr<GraphicsPresenter> graphics_;
  pc::GraphicsAdapter* adapter_ = nullptr;
  bool covered_ = false;  // the presenter covered the text screen at the last poll
};

}  // namespace host
