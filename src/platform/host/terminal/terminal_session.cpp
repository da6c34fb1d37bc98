#include "platform/host/terminal/terminal_session.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/host/terminal/screen_renderer.h"
#include "platform/host/terminal/signal_bridge.h"
#include "platform/host/terminal/stdio_host.h"
#include "platform/host/terminal/terminal_restore.h"

namespace host {

namespace {

// What the standard error capture may grow to before it starts over (the restore copies the
// end of it).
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

// An unnamed file that takes standard error while the terminal is taken.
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

// /dev/tty has a device number of its own (5,0), never the one of the terminal it stands for:
// when tty_fd was opened through it, fd is that terminal when it is the controlling terminal of
// this process too, which only the terminal itself answers to TIOCGSID for.
bool SameTerminal(int fd, int tty_fd) {
  if (!::isatty(fd)) return false;
  struct stat a {
  }, b{};
  if (::fstat(fd, &a) != 0 || ::fstat(tty_fd, &b) != 0) return false;
  if (a.st_rdev == b.st_rdev) return true;
  return b.st_rdev == makedev(5, 0) && ::tcgetsid(fd) >= 0;
}

std::unique_ptr<TerminalSession> TerminalSession::Open(const TerminalOptions& options) {
  if (options.term == "dumb") return nullptr;
  int fd = ::open(options.tty_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  if (fd <= STDERR_FILENO) {
    // A standard handle was closed (`voxta x >&-`): the terminal must not stand in for it.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    ::close(fd);
    if (moved < 0) return nullptr;
    fd = moved;
  }
  termios settings{};
  if (!::isatty(fd) || ::tcgetattr(fd, &settings) != 0 ||
      !(options.any_standard_handles || SameTerminal(STDOUT_FILENO, fd))) {
    ::close(fd);
    return nullptr;
  }
  return std::unique_ptr<TerminalSession>(new TerminalSession(fd, options));
}

TerminalSession::TerminalSession(int fd, const TerminalOptions& options) : options_(options), fd_(fd) {
  ::tcgetattr(fd_, &saved_settings_);
  keys_from_terminal_ = SameTerminal(STDIN_FILENO, fd_) || options_.any_standard_handles;
  no_alternate_screen_ = options_.term.rfind("linux", 0) == 0 || options_.gnu_screen;
  if (SameTerminal(STDERR_FILENO, fd_)) {
    saved_stderr_fd_ = ::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (saved_stderr_fd_ >= 0) stderr_capture_fd_ = OpenCaptureFile();
  }
  restore_bytes_ =
      std::string(kRestoreModes) + std::string(no_alternate_screen_ ? kClearScreen : kLeaveAlternateScreen);
}

TerminalSession::~TerminalSession() {
  GiveBack();
  LeaveChildScreen();
  if (saved_stderr_fd_ >= 0) ::close(saved_stderr_fd_);
  if (stderr_capture_fd_ >= 0) ::close(stderr_capture_fd_);
  ::close(fd_);
}

// A terminal that is not the controlling one (a test's pseudo-terminal) has no job control.
bool TerminalSession::Foreground() const {
  const pid_t group = ::tcgetpgrp(fd_);
  return group < 0 ? errno == ENOTTY : group == ::getpgrp();
}

void TerminalSession::Arm(std::string_view bytes) {
  ArmTerminalRestore(TerminalRestorePlan{
      fd_, saved_settings_, bytes, stderr_capture_fd_ >= 0 ? saved_stderr_fd_ : -1, stderr_capture_fd_});
}

void TerminalSession::SetRawMode() {
  termios raw = saved_settings_;
  raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO | IEXTEN));
  // ICRNL/INLCR/IGNCR would turn or drop the CR of Enter; ISTRIP would cut UTF-8 bytes.
  raw.c_iflag &= static_cast<tcflag_t>(~(IXON | ICRNL | INLCR | IGNCR | ISTRIP));
  raw.c_cc[VMIN] = 0;
  raw.c_cc[VTIME] = 0;
  while (::tcsetattr(fd_, TCSANOW, &raw) != 0 && errno == EINTR) {
  }
}

bool TerminalSession::Take(bool enter_screen) {
  if (!Foreground()) return false;
  Arm(restore_bytes_);  // from here on any end of the process puts the terminal back
  child_on_alternate_screen_ = false;
  if (stderr_capture_fd_ >= 0) ::dup2(stderr_capture_fd_, STDERR_FILENO);
  SetRawMode();
  std::string bytes;
  if (enter_screen) bytes += no_alternate_screen_ ? kClearScreen : kEnterAlternateScreen;
  bytes += kAutowrapOff;
  if (mouse_) bytes += kMouseOn;
  WriteAll(fd_, bytes);
  taken_ = true;
  return true;
}

void TerminalSession::GiveBack() {
  if (!taken_) return;
  RestoreTerminal();
  taken_ = false;
}

void TerminalSession::GiveBackOnAlternateScreen() {
  if (!taken_) return;
  Arm(std::string(kRestoreModes) + std::string(kClearScreen));
  RestoreTerminal();
  taken_ = false;
  child_on_alternate_screen_ = true;
}

void TerminalSession::LeaveChildScreen() {
  if (!child_on_alternate_screen_ || taken_) return;
  child_on_alternate_screen_ = false;
  if (Foreground()) WriteAll(fd_, kLeaveAlternateScreen);
}

void TerminalSession::Write(std::string_view bytes) const {
  if (taken_) WriteAll(fd_, bytes);
}

void TerminalSession::SetMouseReporting(bool on) {
  if (on == mouse_) return;
  mouse_ = on;
  Write(on ? kMouseOn : kMouseOff);
}

void TerminalSession::SetExtraRestoreBytes(std::string bytes) {
  const std::string base = restore_bytes_.substr(extra_restore_bytes_.size());
  extra_restore_bytes_ = std::move(bytes);
  restore_bytes_ = extra_restore_bytes_ + base;
  if (taken_) Arm(restore_bytes_);
}

std::string_view TerminalSession::LineEnd() const {
  const bool translates = (saved_settings_.c_oflag & OPOST) && (saved_settings_.c_oflag & ONLCR);
  return translates ? "\n" : "\r\n";
}

bool TerminalSession::Size(int& columns, int& rows) const {
  winsize size{};
  if (::ioctl(fd_, TIOCGWINSZ, &size) != 0) return false;
  columns = size.ws_col;
  rows = size.ws_row;
  return true;
}

void TerminalSession::TrimStandardErrorCapture() {
  if (stderr_capture_fd_ < 0) return;
  struct stat info {};
  if (::fstat(stderr_capture_fd_, &info) == 0 && info.st_size > kCaptureLimitBytes) {
    [[maybe_unused]] const int ignored = ::ftruncate(stderr_capture_fd_, 0);  // appends go on at the new end
  }
}

TerminalSession::JobChange TerminalSession::FollowJobControl(std::chrono::steady_clock::time_point now,
                                                             const std::function<void()>& before_stop) {
  bool continued = false;
  if (TakeStopSignal()) {
    if (taken_ && before_stop) before_stop();
    GiveBack();
    StopForTerminalStop();  // returns once continued
    continued = true;
  }
  continued = TakeContinueSignal() || continued;
  if (!continued && now - last_check_ < kForegroundCheckInterval) return JobChange::kNone;
  last_check_ = now;
  const bool foreground = Foreground();
  if (taken_ && !foreground) {
    // Stopped from outside and continued with `bg`: the shell has the terminal now.
    DisarmTerminalRestore();
    if (stderr_capture_fd_ >= 0) ::dup2(saved_stderr_fd_, STDERR_FILENO);
    taken_ = false;
    return JobChange::kLost;
  }
  if (!taken_ && foreground) return Take(true) ? JobChange::kTaken : JobChange::kNone;
  if (taken_ && continued) {
    SetRawMode();
    WriteAll(fd_, std::string(kAutowrapOff) + std::string(mouse_ ? kMouseOn : ""));
    return JobChange::kTaken;
  }
  return JobChange::kNone;
}

}  // namespace host
