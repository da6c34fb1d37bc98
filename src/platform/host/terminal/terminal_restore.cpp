#include "platform/host/terminal/terminal_restore.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

namespace host {

namespace {

// Filled by ArmTerminalRestore before g_armed is set; read by RestoreTerminal after it took
// g_armed, so a reader never sees it change under it (but see ArmTerminalRestore).
struct RestoreStorage {
  int tty_fd = -1;
  termios settings{};
  char bytes[kMaxRestoreBytes]{};
  std::size_t length = 0;
  int saved_stderr_fd = -1;
  int stderr_capture_fd = -1;
};
RestoreStorage g_restore;
std::atomic<int> g_armed{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers need a lock-free flag");

void WriteAllSafe(int fd, const char* data, std::size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, data, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // a terminal that hung up: nothing more to do
    }
    data += written;
    length -= static_cast<std::size_t>(written);
  }
}

// Copies the last part of the standard error capture to fd 2 and empties the capture.
void ReplayStandardError(int capture_fd) {
  struct stat info {};
  if (::fstat(capture_fd, &info) != 0 || info.st_size <= 0) return;
  off_t at = info.st_size > kStandardErrorReplayBytes ? info.st_size - kStandardErrorReplayBytes : 0;
  char buffer[4096];
  while (at < info.st_size) {
    const ssize_t got = ::pread(capture_fd, buffer, sizeof buffer, at);
    if (got <= 0) break;
    WriteAllSafe(STDERR_FILENO, buffer, static_cast<std::size_t>(got));
    at += got;
  }
  [[maybe_unused]] const int ignored = ::ftruncate(capture_fd, 0);
}

}  // namespace

void ArmTerminalRestore(const TerminalRestorePlan& plan) {
  // A handler on this thread must not see half a plan. (A crash on another thread in these few
  // instructions could; the plan only changes when the terminal is taken anew.)
  sigset_t all, previous;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &previous);
  g_armed.store(0, std::memory_order_release);
  g_restore.tty_fd = plan.tty_fd;
  g_restore.settings = plan.settings;
  g_restore.length = std::min(plan.bytes.size(), kMaxRestoreBytes);
  std::memcpy(g_restore.bytes, plan.bytes.data(), g_restore.length);
  g_restore.saved_stderr_fd = plan.saved_stderr_fd;
  g_restore.stderr_capture_fd = plan.stderr_capture_fd;
  g_armed.store(1, std::memory_order_release);
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

void RestoreTerminal() noexcept {
  if (g_armed.exchange(0, std::memory_order_acq_rel) == 0) return;
  const int saved_errno = errno;
  // Moved to the background meanwhile (a stop from outside, then `bg`): the terminal is the
  // shell's now, and a background group may neither write its modes nor its screen.
  // A terminal that is not the controlling one has no foreground (ENOTTY) and no job control.
  const pid_t group = ::tcgetpgrp(g_restore.tty_fd);
  const bool foreground = group < 0 ? errno == ENOTTY : group == ::getpgrp();
  if (foreground) WriteAllSafe(g_restore.tty_fd, g_restore.bytes, g_restore.length);
  if (g_restore.saved_stderr_fd >= 0) {
    while (::dup2(g_restore.saved_stderr_fd, STDERR_FILENO) < 0 && errno == EINTR) {
    }
    if (g_restore.stderr_capture_fd >= 0) ReplayStandardError(g_restore.stderr_capture_fd);
  }
  if (foreground) {
    while (::tcsetattr(g_restore.tty_fd, TCSANOW, &g_restore.settings) != 0 && errno == EINTR) {
    }
    // Keys and mouse reports not yet read are ours, not the shell's.
    ::tcflush(g_restore.tty_fd, TCIFLUSH);
  }
  errno = saved_errno;
}

void DisarmTerminalRestore() { g_armed.store(0, std::memory_order_release); }

bool TerminalRestoreArmed() { return g_armed.load(std::memory_order_acquire) != 0; }

}  // namespace host
