#include "platform/host/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace host {

namespace {

constexpr auto kFrameInterval = std::chrono::microseconds(1000000 / 60);  // at most 60 frames a second
// Frames follow the keys at once: for a while after input (or while graphics are shown) the
// screen is drawn at every wait of the foreground, which sleeps in short chunks. Otherwise the
// program's own changes (a counter, a bar) are gathered into a few frames a second, and the
// foreground sleeps in long chunks: each write costs the terminal more than its bytes do.
constexpr auto kResponsiveTime = std::chrono::seconds(1);
constexpr auto kSteadyFrameInterval = std::chrono::milliseconds(333);
constexpr auto kResponsiveChunk = std::chrono::milliseconds(50);
constexpr auto kSteadyChunk = std::chrono::milliseconds(333);
constexpr std::size_t kReadBytes = 4096;
// What a program printed on standard error while the screen was up is shown afterwards (the
// restore copies the end of it); the capture file starts over when it grows past this.
constexpr off_t kCaptureLimitBytes = 1024 * 1024;

constexpr std::string_view kEnterAlternateScreen = "\x1b[?1049h";
constexpr std::string_view kLeaveAlternateScreen = "\x1b[?1049l";
constexpr std::string_view kAutowrapOff = "\x1b[?7l";
constexpr std::string_view kMouseOn = "\x1b[?1000h\x1b[?1006h";
constexpr std::string_view kMouseOff = "\x1b[?1006l\x1b[?1000l";
// Mouse off, colours reset, autowrap on, cursor shown; then off the alternate screen (or, on
// a terminal that has none, the Linux console or GNU screen, a clear screen).
constexpr std::string_view kRestoreModes = "\x1b[?1006l\x1b[?1000l\x1b[0m\x1b[?7h\x1b[?25h";
constexpr std::string_view kClearScreen = "\x1b[H\x1b[2J";

std::uint64_t MonotonicMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

// fd is a terminal and the same one as `tty_fd`. /dev/tty has a device number of its own
// (5,0), never the one of the terminal it stands for: when tty_fd was opened through it, fd is
// that terminal when it is the controlling terminal of this process too, which only the
// terminal itself answers to TIOCGSID for.
bool SameTerminal(int fd, int tty_fd) {
  if (!::isatty(fd)) return false;
  struct stat a {
  }, b{};
  if (::fstat(fd, &a) != 0 || ::fstat(tty_fd, &b) != 0) return false;
  if (a.st_rdev == b.st_rdev) return true;
  return b.st_rdev == makedev(5, 0) && ::tcgetsid(fd) >= 0;
}

// An unnamed file that takes standard error while the screen is up.
int OpenCaptureFile() {
  const char* dir = std::getenv("TMPDIR");
  if (!dir || !*dir) dir = "/tmp";
  int fd = ::open(dir, O_TMPFILE | O_RDWR | O_APPEND | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
  std::string path = std::string(dir) + "/voxtane-stderr-XXXXXX";
  fd = ::mkostemp(path.data(), O_APPEND | O_CLOEXEC);
  if (fd >= 0) {
    ::unlink(path.c_str());
    return fd;
  }
  return ::open("/dev/null", O_WRONLY | O_CLOEXEC);
}

}  // namespace

TerminalOptions TerminalOptions::FromEnvironment() {
  TerminalOptions options;
  const char* term = std::getenv("TERM");
  options.term = term ? term : "";
  options.utf8 = LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  options.gnu_screen = InsideGnuScreen(std::getenv("STY"), std::getenv("TMUX"));
  return options;
}

bool InsideGnuScreen(const char* sty, const char* tmux) { return sty && *sty && !(tmux && *tmux); }

std::unique_ptr<TerminalHost> TerminalHost::Create() { return Create(TerminalOptions::FromEnvironment()); }

std::unique_ptr<TerminalHost> TerminalHost::Create(const TerminalOptions& options) {
  // One host at a time owns the signals (and a terminal); a second one is a plain host.
  if (options.term != "dumb" && !HostSignalsInstalled()) {
    const int fd = ::open(options.tty_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd >= 0) {
      termios settings{};
      if (::isatty(fd) && ::tcgetattr(fd, &settings) == 0)
        return std::unique_ptr<TerminalHost>(new TerminalHost(fd, options));
      ::close(fd);
    }
  }
  return std::unique_ptr<TerminalHost>(new TerminalHost(options));
}

TerminalHost::TerminalHost(const TerminalOptions& options) : options_(options), renderer_(options.utf8) {
  owns_signals_ = !HostSignalsInstalled();
  if (owns_signals_) InstallHostSignals(false);
}

TerminalHost::TerminalHost(int tty_fd, const TerminalOptions& options)
    : options_(options), tty_fd_(tty_fd), renderer_(options.utf8) {
  ::tcgetattr(tty_fd_, &saved_settings_);
  no_alternate_screen_ = options_.term.rfind("linux", 0) == 0 || options_.gnu_screen;
  if (SameTerminal(STDERR_FILENO, tty_fd_)) {
    saved_stderr_fd_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_stderr_fd_ >= 0) stderr_capture_fd_ = OpenCaptureFile();
  }
  restore_bytes_ =
      std::string(kRestoreModes) + std::string(no_alternate_screen_ ? kClearScreen : kLeaveAlternateScreen);
  owns_signals_ = true;  // Create makes a terminal host only when no other host has them
  InstallHostSignals(true);
  TakeTerminal(true);
}

TerminalHost::~TerminalHost() {
  machine_ = nullptr;  // it may be gone already: the screen last drawn is kept
  Finish(true);
  if (tty_fd_ >= 0) ::close(tty_fd_);
}

void TerminalHost::TakeTerminal(bool enter_screen) {
  // Armed first: from here on any end of the process puts the terminal back.
  ArmTerminalRestore(TerminalRestorePlan{
      tty_fd_, saved_settings_, restore_bytes_, stderr_capture_fd_ >= 0 ? saved_stderr_fd_ : -1, stderr_capture_fd_});
  if (stderr_capture_fd_ >= 0) ::dup2(stderr_capture_fd_, STDERR_FILENO);
  SetRawMode();
  std::string bytes;
  if (enter_screen && !no_alternate_screen_) bytes += kEnterAlternateScreen;
  bytes += kAutowrapOff;
  if (mouse_enabled_) bytes += kMouseOn;
  WriteAll(tty_fd_, bytes);
  QueryTerminalSize();  // and a full repaint
  taken_ = true;
  repaint_now_ = true;
  last_input_ = std::chrono::steady_clock::now();  // the screen just came: keys are likely
}

void TerminalHost::SetRawMode() {
  termios raw = saved_settings_;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | ISIG | IEXTEN));
  // ICRNL/INLCR/IGNCR would turn or drop the CR of Enter; ISTRIP would cut UTF-8 bytes.
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  while (::tcsetattr(tty_fd_, TCSANOW, &raw) != 0 && errno == EINTR) {
  }
}

void TerminalHost::QueryTerminalSize() {
  winsize size{};
  if (::ioctl(tty_fd_, TIOCGWINSZ, &size) == 0)
    renderer_.Resize(size.ws_col, size.ws_row);
  else
    renderer_.Resize(0, 0);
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
  if (no_alternate_screen_ || pane_cursor_row_ == 0) return 0;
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
  RestoreTerminal();
  taken_ = false;
  // Back in the terminal's own mode: a newline is CR LF when it translates one (ONLCR).
  const bool translates = (saved_settings_.c_oflag & OPOST) && (saved_settings_.c_oflag & ONLCR);
  if (!keep) return;
  // From a row below the top: the terminal's cursor is back on that row, where it stood.
  const int from_row = KeptFromRow(*keep);
  WriteAll(tty_fd_,
           std::string(from_row > 0 ? "\r" : "") +
               PlainScreenLines(*keep, options_.utf8, translates ? "\n" : "\r\n", from_row));
}

void TerminalHost::TrimStandardErrorCapture() {
  if (stderr_capture_fd_ < 0) return;
  struct stat info {};
  if (::fstat(stderr_capture_fd_, &info) == 0 && info.st_size > kCaptureLimitBytes) {
    [[maybe_unused]] const int ignored = ::ftruncate(stderr_capture_fd_, 0);  // appends go on at the new end
  }
}

void TerminalHost::HandleSignals() {
  if (TakeStopSignal()) {
    // Ctrl-Z is a key in raw mode; this is a stop sent from outside. Give the terminal back,
    // stop, and take it again when continued.
    RestoreTerminal();
    taken_ = false;
    StopForTerminalStop();
    TakeTerminal(true);
    TakeContinueSignal();
  }
  if (TakeContinueSignal()) {
    // A shell may have set its own modes while we were stopped: take them back and repaint.
    TakeTerminal(false);
  }
  if (TakeResizeSignal()) {
    QueryTerminalSize();
    repaint_now_ = true;
  }
}

void TerminalHost::ReadInput(pc::Machine& machine, int timeout_ms) {
  if (terminal_lost_) return;
  std::uint64_t now = MonotonicMs();
  if (decoder_.HasPending()) {
    const std::uint64_t deadline = decoder_.PendingDeadlineMs();
    timeout_ms =
        deadline <= now
            ? 0
            : static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(timeout_ms), deadline - now));
  }
  pollfd fds[2] = {{tty_fd_, POLLIN, 0}, {HostSignalWakeFd(), POLLIN, 0}};
  const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
  if (::poll(fds, count, timeout_ms) > 0) {
    if (count == 2 && fds[1].revents) DrainHostSignalWake();
    if (fds[0].revents & POLLIN) {
      std::uint8_t buffer[kReadBytes];
      const ssize_t got = ::read(tty_fd_, buffer, sizeof buffer);
      now = MonotonicMs();
      if (got > 0) {
        decoder_.Feed(std::span(buffer, static_cast<std::size_t>(got)), now);
        last_input_ = std::chrono::steady_clock::now();
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR))
        terminal_lost_ = true;  // hung up
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      terminal_lost_ = true;
    }
  }
  decoder_.Flush(MonotonicMs());
  const std::vector<std::uint8_t> codes = decoder_.TakeScanCodes();
  if (!codes.empty()) machine.keyboard().Type(codes);
  std::vector<MouseReport> reports = decoder_.TakeMouseReports();
  if (mouse_enabled_) {
    mouse_reports_.insert(mouse_reports_.end(), reports.begin(), reports.end());
    if (mouse_reports_.size() > kMaxMouseReports) {
      mouse_reports_.erase(mouse_reports_.begin(),
                           mouse_reports_.end() - static_cast<std::ptrdiff_t>(kMaxMouseReports));
    }
  }
  DeliverMouseReports(machine);
}

void TerminalHost::DeliverMouseReports(pc::Machine& machine) {
  if (!machine.mouse().Installed() || mouse_reports_.empty()) return;
  // A terminal shorter than the screen shows the rows from WindowTopRow on.
  const int top = renderer_.WindowTopRow();
  for (const MouseReport& report : TakeMouseReports()) {
    machine.mouse().HostEvent(report.column - 1, report.row - 1 + top, report.buttons);
  }
}

void TerminalHost::DrawFrame(pc::Machine& machine) {
  last_screen_ = CaptureTextScreen(machine);
  have_screen_ = true;
  const std::string bytes = renderer_.Frame(last_screen_);
  if (!bytes.empty() && !terminal_lost_) WriteAll(tty_fd_, bytes);
  last_frame_ = std::chrono::steady_clock::now();
  repaint_now_ = false;
  if (++frames_since_trim_ >= 60) {
    frames_since_trim_ = 0;
    TrimStandardErrorCapture();
  }
}

void TerminalHost::CheckTermination(pc::Machine& machine) {
  const int signal = TerminationSignal();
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
  const std::string base = restore_bytes_.substr(extra_restore_bytes_.size());
  extra_restore_bytes_ = std::move(bytes);
  restore_bytes_ = extra_restore_bytes_ + base;
  if (taken_ && !finished_ && !suspended_) {
    ArmTerminalRestore(TerminalRestorePlan{
        tty_fd_, saved_settings_, restore_bytes_, stderr_capture_fd_ >= 0 ? saved_stderr_fd_ : -1, stderr_capture_fd_});
  }
}

void TerminalHost::PollGraphics(pc::Machine& machine) {
  if (!graphics_ || !adapter_) return;
  graphics_->Poll(machine, *adapter_);
  const bool covered = graphics_->CoversTerminal();
  if (covered_ && !covered && ScreenUp()) {
    QueryTerminalSize();  // the picture is gone: the whole text screen again
    repaint_now_ = true;
  }
  covered_ = covered;
}

void TerminalHost::Poll(pc::Machine& machine) {
  machine_ = &machine;
  if (!HasTerminal()) {
    plain_.Poll(machine);
    PollGraphics(machine);
  } else if (ScreenUp()) {
    HandleSignals();
    ReadInput(machine, 0);
    PollGraphics(machine);
    if (FrameDue(false)) DrawFrame(machine);
  }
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
    if (!HasTerminal())
      plain_.WaitForInput(machine, slice);
    else if (ScreenUp() && !terminal_lost_)
      ReadInput(machine, static_cast<int>(slice.count()));
    else
      pc::HostConsole::WaitForInput(machine, slice);
    PollGraphics(machine);
    if (!machine.keyboard().Idle() || InputEnded() || TerminationRequested()) return;
  }
}

bool TerminalHost::Responsive(std::chrono::steady_clock::time_point now) const {
  return now - last_input_ < kResponsiveTime || (graphics_ && adapter_ && graphics_->PolledInWaits());
}

bool TerminalHost::FrameDue(bool at_wait) const {
  if (!ScreenUp() || covered_) return false;
  if (repaint_now_) return true;
  const auto now = std::chrono::steady_clock::now();
  const auto since = now - last_frame_;
  if (Responsive(now)) return at_wait || since >= kFrameInterval;
  // A steady frame is due a little early at a wait, so that it goes out with the chunk's end
  // rather than at the start of the next one.
  return since >= (at_wait ? kSteadyFrameInterval - kFrameInterval : kSteadyFrameInterval);
}

std::chrono::milliseconds TerminalHost::PaceChunk() const {
  if (!ScreenUp()) return plain_.PaceChunk();
  return Responsive(std::chrono::steady_clock::now()) ? kResponsiveChunk : kSteadyChunk;
}

void TerminalHost::WaitForInput(pc::Machine& machine, std::chrono::milliseconds timeout) {
  machine_ = &machine;
  // The foreground goes to sleep: the screen as its burst of work left it goes out now.
  if (FrameDue(true)) DrawFrame(machine);
  if (graphics_ && adapter_ && graphics_->PolledInWaits()) {
    WaitWithGraphics(machine, timeout);
  } else if (!HasTerminal()) {
    plain_.WaitForInput(machine, timeout);
  } else if (ScreenUp() && !terminal_lost_) {
    ReadInput(machine, static_cast<int>(timeout.count()));
  } else {
    pc::HostConsole::WaitForInput(machine, timeout);
  }
}

bool TerminalHost::InputEnded() const { return HasTerminal() ? terminal_lost_ : plain_.InputEnded(); }

void TerminalHost::StandardOutput(std::string_view text) {
  if (ScreenUp()) {
    // Standard output (the VOC report, a run error line) on this terminal would be wiped with
    // the alternate screen, and a long report would scroll off a 25-row screen; through a pipe
    // it reaches the terminal all the same, by way of the reader (`| less`, `| head`), onto
    // the alternate screen too. The live screen gives way first, leaving what it shows on the
    // normal screen, and the text follows it there. From then on console lines are plain
    // lines on standard error, in the order written.
    if (machine_) {
      last_screen_ = CaptureTextScreen(*machine_);
      have_screen_ = true;
    }
    LeaveTerminal(have_screen_ ? &last_screen_ : nullptr);
  }
  plain_.StandardOutput(text);
}

void TerminalHost::PlainLine(std::string_view line) {
  if (!ScreenUp()) plain_.PlainLine(line);
}

void TerminalHost::EnableMouse(bool on) {
  if (!HasTerminal() || on == mouse_enabled_) return;
  mouse_enabled_ = on;
  if (!on) mouse_reports_.clear();
  if (ScreenUp()) WriteAll(tty_fd_, on ? kMouseOn : kMouseOff);
}

std::vector<MouseReport> TerminalHost::TakeMouseReports() {
  std::vector<MouseReport> reports;
  reports.swap(mouse_reports_);
  return reports;
}

void TerminalHost::Finish(bool keep_screen) {
  if (finished_) return;
  if (graphics_) graphics_->Finish();  // its picture goes before the terminal is given back
  if (HasTerminal() && taken_) {
    if (machine_) {
      last_screen_ = CaptureTextScreen(*machine_);
      have_screen_ = true;
    }
    LeaveTerminal(keep_screen && have_screen_ ? &last_screen_ : nullptr);
  }
  finished_ = true;
  if (owns_signals_) RemoveHostSignals();
  if (saved_stderr_fd_ >= 0) ::close(saved_stderr_fd_);
  if (stderr_capture_fd_ >= 0) ::close(stderr_capture_fd_);
  saved_stderr_fd_ = stderr_capture_fd_ = -1;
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
  if (!ScreenUp()) return;
  last_screen_ = CaptureTextScreen(machine);
  have_screen_ = true;
  if (keep_normal_screen_ && !no_alternate_screen_) {
    // The terminal's own modes back, but on the alternate screen, cleared for the child.
    child_restore_bytes_ = std::string(kRestoreModes) + std::string(kClearScreen);
    ArmTerminalRestore(TerminalRestorePlan{tty_fd_,
                                           saved_settings_,
                                           child_restore_bytes_,
                                           stderr_capture_fd_ >= 0 ? saved_stderr_fd_ : -1,
                                           stderr_capture_fd_});
    RestoreTerminal();
    taken_ = false;
    const bool translates = (saved_settings_.c_oflag & OPOST) && (saved_settings_.c_oflag & ONLCR);
    WriteAll(tty_fd_, PlainScreenLines(last_screen_, options_.utf8, translates ? "\n" : "\r\n"));
  } else {
    LeaveTerminal(&last_screen_);
  }
  suspended_ = true;
}

void TerminalHost::ResumeAfterChild(pc::Machine& machine) {
  machine_ = &machine;
  if (graphics_) graphics_->ResumeAfterChild();
  BlankScreen(machine);
  if (!HasTerminal() || !suspended_ || finished_) return;
  ::tcflush(tty_fd_, TCIFLUSH);  // what was typed for the child is not ours
  decoder_ = KeyDecoder();
  mouse_reports_.clear();
  // Stops, continues and resizes while the child ran are answered by the full repaint.
  TakeStopSignal();
  TakeContinueSignal();
  TakeResizeSignal();
  suspended_ = false;
  TakeTerminal(!(keep_normal_screen_ && !no_alternate_screen_));  // still on the alternate screen then
  DrawFrame(machine);
}

}  // namespace host
