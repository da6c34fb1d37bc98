#include "platform/host/terminal/terminal_host.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>

#include "platform/host/terminal/signal_bridge.h"

namespace host {

std::unique_ptr<TerminalHost> TerminalHost::Create() { return Create(TerminalOptions::FromEnvironment()); }

std::unique_ptr<TerminalHost> TerminalHost::Create(const TerminalOptions& options) {
  // One host at a time owns the signals (and a terminal); a second one is a plain host.
  const bool owns_signals = !HostSignalsInstalled();
  std::unique_ptr<TerminalHost> host(new TerminalHost(options, owns_signals));
  if (owns_signals) {
    host->session_ = TerminalSession::Open(options);
    InstallHostSignals(host->session_ != nullptr);
    host->Take(true);  // in the foreground; in the background once it comes there
  }
  return host;
}

TerminalHost::TerminalHost(const TerminalOptions& options, bool owns_signals)
    : options_(options), owns_signals_(owns_signals), renderer_(options.utf8) {}

TerminalHost::~TerminalHost() {
  machine_ = nullptr;  // it may be gone already: the screen last drawn is kept
  Finish(true);
}

bool TerminalHost::Take(bool enter_screen) {
  if (!session_ || !session_->Take(enter_screen)) return false;
  QueryTerminalSize();  // and a full repaint
  pacer_.RepaintNow();
  pacer_.Input(std::chrono::steady_clock::now());  // the screen just came: keys are likely
  return true;
}

void TerminalHost::QueryTerminalSize() {
  int columns = 0, rows = 0;
  if (!session_->Size(columns, rows)) columns = rows = 0;
  renderer_.Resize(columns, rows);
}

void TerminalHost::KeepNormalScreen(std::span<const std::uint8_t> cells, int cursor_row) {
  keep_normal_screen_ = true;
  const std::size_t above = static_cast<std::size_t>(std::max(cursor_row, 0)) * kTextColumns * 2;
  if (above == 0 || cells.size() < above) return;
  pane_rows_above_.assign(cells.begin(), cells.begin() + static_cast<std::ptrdiff_t>(above));
  pane_cursor_row_ = cursor_row;
}

int TerminalHost::KeptFromRow(const TextScreen& screen) const {
  // Without an alternate screen the restore clears the screen, and all goes out again.
  if (session_->NoAlternateScreen() || pane_cursor_row_ == 0) return 0;
  // The program's lines may have scrolled the pane's rows up; the rows that scrolled are the
  // fewest for which the rest of them still stand at the top. What follows them is new.
  const std::size_t row_bytes = std::size_t{kTextColumns} * 2;
  for (int scrolled = 0; scrolled < pane_cursor_row_; ++scrolled) {
    const auto rest = pane_rows_above_.begin() + static_cast<std::ptrdiff_t>(scrolled * row_bytes);
    if (!std::equal(rest, pane_rows_above_.end(), screen.cells.begin())) continue;
    const int from_row = pane_cursor_row_ - scrolled;
    return screen.cursor_row >= from_row ? from_row : 0;
  }
  return 0;
}

void TerminalHost::LeaveTerminal(const TextScreen* keep) {
  if (!session_->Taken()) return;
  session_->GiveBack();
  if (!keep || !session_->Foreground()) return;
  // From a row below the top: the terminal's cursor is back on that row, where it stood.
  const int from_row = KeptFromRow(*keep);
  WriteAll(
      session_->Fd(),
      std::string(from_row > 0 ? "\r" : "") + PlainScreenLines(*keep, options_.utf8, session_->LineEnd(), from_row));
}

void TerminalHost::FollowSignals() {
  // A program that is to end does not take the terminal (again) for its last moments.
  if (!session_ || suspended_ || finished_ || left_for_output_ || (TerminationRequested() && !session_->Taken()))
    return;
  const auto change = session_->FollowJobControl(std::chrono::steady_clock::now(), [this] {
    // Ctrl-Z: a picture in the terminal is taken away before the terminal goes back.
    if (GraphicsOnTerminal()) graphics_->SuspendForChild();
  });
  if (change == TerminalSession::JobChange::kTaken) {
    QueryTerminalSize();  // and everything drawn anew
    pacer_.RepaintNow();
    pacer_.Input(std::chrono::steady_clock::now());
    if (GraphicsOnTerminal()) graphics_->ResumeAfterChild();
  }
  if (TakeResizeSignal() && ScreenUp()) {
    QueryTerminalSize();
    pacer_.RepaintNow();
  }
}

void TerminalHost::ReadInput(pc::Machine& machine, int timeout_ms) {
  if (input_.Read(session_->Fd(), HostSignalWakeFd(), timeout_ms, machine, [this] { return !session_->Foreground(); }))
    pacer_.Input(std::chrono::steady_clock::now());
  DeliverMouseReports(machine);
}

void TerminalHost::SleepUntilSignal(std::chrono::milliseconds timeout) {
  // Not reading the terminal (the background, a hang-up): a continue or a termination still
  // wakes the wait.
  pollfd fd{HostSignalWakeFd(), POLLIN, 0};
  if (fd.fd < 0) {
    pc::HostConsole::WaitForInput(*machine_, timeout);
    return;
  }
  if (::poll(&fd, 1, static_cast<int>(timeout.count())) > 0) DrainHostSignalWake();
}

void TerminalHost::DeliverMouseReports(pc::Machine& machine) {
  if (!machine.mouse().Installed() || !input_.HasMouseReports()) return;
  // A terminal shorter than the screen shows the rows from WindowTopRow on; a larger one may
  // show the screen from Origin on.
  const int top = renderer_.WindowTopRow();
  const ScreenOrigin origin = renderer_.Origin();
  for (const MouseReport& report : input_.TakeMouseReports()) {
    machine.mouse().HostEvent(report.column - 1 - origin.column, report.row - 1 + top - origin.row, report.buttons);
  }
}

void TerminalHost::DrawFrame(pc::Machine& machine) {
  last_screen_ = CaptureTextScreen(machine);
  have_screen_ = true;
  const std::string bytes = renderer_.Frame(last_screen_);
  if (!bytes.empty() && !input_.Lost()) session_->Write(bytes);
  pacer_.Shown(std::chrono::steady_clock::now());
  if (++frames_since_trim_ >= 60) {
    frames_since_trim_ = 0;
    session_->TrimStandardErrorCapture();
  }
}

int TerminalHost::TerminationSignalNumber() const { return owns_signals_ ? TerminationSignal() : 0; }

void TerminalHost::CheckTermination(pc::Machine& machine) {
  const int signal = TerminationSignalNumber();
  if (signal == 0 || termination_handled_) return;
  termination_handled_ = true;
  if (termination_handler_)
    termination_handler_(signal);
  else
    machine.runtime().Halt(128 + signal);
}

void TerminalHost::AttachGraphics(std::unique_ptr<GraphicsPresenter> presenter, pc::GraphicsAdapter* adapter) {
  graphics_ = std::move(presenter);
  adapter_ = adapter;
}

void TerminalHost::SetExtraRestoreBytes(std::string bytes) {
  if (session_) session_->SetExtraRestoreBytes(std::move(bytes));
}

void TerminalHost::PollGraphics(pc::Machine& machine) {
  if (!graphics_ || !adapter_) return;
  // A picture in the terminal is the terminal's like the text screen: not while in the
  // background or while a child has it.
  if (GraphicsOnTerminal() && !ScreenUp()) return;
  graphics_->Poll(machine.keyboard(), *adapter_);
  const bool covered = graphics_->CoversTerminal();
  if (covered_ && !covered && ScreenUp()) {
    QueryTerminalSize();  // the picture is gone: the whole text screen again
    pacer_.RepaintNow();
  }
  covered_ = covered;
  pacer_.SetAlwaysResponsive(graphics_->PolledInWaits());
}

void TerminalHost::Poll(pc::Machine& machine) {
  machine_ = &machine;
  FollowSignals();
  if (!KeysFromTerminal()) {
    plain_.Poll(machine);
  } else if (ScreenUp()) {
    ReadInput(machine, 0);
  }
  PollGraphics(machine);
  if (ScreenUp() && !covered_ && pacer_.Due(std::chrono::steady_clock::now(), ScreenPacer::At::kSafePoint))
    DrawFrame(machine);
  CheckTermination(machine);
}

void TerminalHost::WaitWithGraphics(pc::Machine& machine, std::chrono::milliseconds timeout) {
  // A window's keys do not wake a wait on the terminal: wait in short slices and look at the
  // presenter between them.
  constexpr auto kSlice = std::chrono::milliseconds(8);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    const auto slice = std::min(left, kSlice);
    if (!KeysFromTerminal())
      plain_.WaitForInput(machine, slice);
    else if (ScreenUp() && !input_.Lost())
      ReadInput(machine, static_cast<int>(slice.count()));
    else
      SleepUntilSignal(slice);
    PollGraphics(machine);
    if (!machine.keyboard().Idle() || InputEnded() || TerminationRequested()) return;
  }
}

std::chrono::milliseconds TerminalHost::PaceChunk() const {
  if (!ScreenUp()) return plain_.PaceChunk();
  return pacer_.Chunk(std::chrono::steady_clock::now());
}

void TerminalHost::WaitForInput(pc::Machine& machine, std::chrono::milliseconds timeout) {
  machine_ = &machine;
  // The foreground goes to sleep: the screen as its burst of work left it goes out now.
  if (ScreenUp() && !covered_ && pacer_.Due(std::chrono::steady_clock::now(), ScreenPacer::At::kWait))
    DrawFrame(machine);
  if (graphics_ && adapter_ && graphics_->PolledInWaits() && !(GraphicsOnTerminal() && !ScreenUp())) {
    WaitWithGraphics(machine, timeout);
  } else if (!KeysFromTerminal()) {
    plain_.WaitForInput(machine, timeout);
  } else if (ScreenUp() && !input_.Lost()) {
    ReadInput(machine, static_cast<int>(timeout.count()));
  } else {
    SleepUntilSignal(timeout);
  }
}

bool TerminalHost::InputEnded() const { return KeysFromTerminal() ? input_.Lost() : plain_.InputEnded(); }

void TerminalHost::StandardOutput(std::string_view text) {
  if (ScreenUp() && SameTerminal(STDOUT_FILENO, session_->Fd())) {
    // Standard output (the VOC report, a run error line) on this terminal would be wiped with
    // the alternate screen, and a long report would scroll off a 25-row screen. The live screen
    // gives way first, leaving what it shows on the normal screen, and the text follows it
    // there. From then on console lines are plain lines on standard error, in the order written.
    if (machine_) {
      last_screen_ = CaptureTextScreen(*machine_);
      have_screen_ = true;
    }
    if (GraphicsOnTerminal()) graphics_->SuspendForChild();  // its picture goes first
    LeaveTerminal(have_screen_ ? &last_screen_ : nullptr);
    left_for_output_ = true;
  }
  plain_.StandardOutput(text);
}

void TerminalHost::PlainLine(std::string_view line) {
  if (!ScreenUp()) plain_.PlainLine(line);
}

void TerminalHost::EnableMouse(bool on) {
  if (!MouseAvailable() || on == input_.MouseReporting()) return;
  input_.SetMouseReporting(on);
  session_->SetMouseReporting(on);
}

void TerminalHost::Finish(bool keep_screen) {
  if (finished_) return;
  if (graphics_) graphics_->Finish();  // its picture goes before the terminal is given back
  if (session_ && session_->Taken()) {
    if (machine_) {
      last_screen_ = CaptureTextScreen(*machine_);
      have_screen_ = true;
    }
    LeaveTerminal(keep_screen && have_screen_ ? &last_screen_ : nullptr);
  }
  finished_ = true;
  session_.reset();
  if (owns_signals_) RemoveHostSignals();
}

void TerminalHost::BlankScreen(pc::Machine& machine) {
  const std::uint64_t base = std::uint64_t{machine.bios().TextSegment()} * 16;
  for (std::uint64_t cell = 0; cell < kTextColumns * kTextRows; ++cell) {
    machine.memory().WriteLinear8(base + cell * 2, ' ');
    machine.memory().WriteLinear8(base + cell * 2 + 1, 0x07);
  }
  machine.bios().SetCursorPosition(0, 0);
}

void TerminalHost::SuspendForChild(pc::Machine& machine) {
  machine_ = &machine;
  if (graphics_) graphics_->SuspendForChild();
  covered_ = false;
  child_ran_ = true;
  suspended_ = true;
  if (!session_ || !session_->Taken()) return;
  last_screen_ = CaptureTextScreen(machine);
  have_screen_ = true;
  if (keep_normal_screen_ && !session_->NoAlternateScreen()) {
    // The terminal's own modes back, but on the alternate screen, cleared for the child.
    session_->GiveBackOnAlternateScreen();
    if (session_->Foreground())
      WriteAll(session_->Fd(), PlainScreenLines(last_screen_, options_.utf8, session_->LineEnd()));
  } else {
    LeaveTerminal(&last_screen_);
  }
}

void TerminalHost::ResumeAfterChild(pc::Machine& machine) {
  machine_ = &machine;
  if (graphics_) graphics_->ResumeAfterChild();
  BlankScreen(machine);
  if (!suspended_ || finished_) return;
  suspended_ = false;
  if (!session_) return;
  if (TerminationRequested()) {
    session_->LeaveChildScreen();  // the program ends: the terminal stays as the child left it
    return;
  }
  if (session_->Foreground()) ::tcflush(session_->Fd(), TCIFLUSH);  // what was typed for the child is not ours
  input_.Forget();
  // Stops, continues and resizes while the child ran are answered by the full repaint.
  TakeStopSignal();
  TakeContinueSignal();
  TakeResizeSignal();
  if (Take(!(keep_normal_screen_ && !session_->NoAlternateScreen())))  // still on the alternate screen then
    DrawFrame(machine);
}

}  // namespace host
