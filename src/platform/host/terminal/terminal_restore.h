#pragma once
// Putting the terminal back, from anywhere: a normal end, std::terminate, a termination signal
// or a crash (the handlers are in signal_bridge.h).
//
// Signal handlers can reach nothing but process-wide state, so what the restore needs lives in
// this file's own static storage, filled in before it is armed; one terminal session at a time
// arms it.
#include <termios.h>

#include <string_view>

namespace host {

// What RestoreTerminal puts back.
struct TerminalRestorePlan {
  int tty_fd = -1;
  termios settings{};          // the terminal's settings from before it was taken
  std::string_view bytes;      // written first: leave the alternate screen, show the cursor, ...
  int saved_stderr_fd = -1;    // duplicated back onto fd 2 (-1: fd 2 was not moved)
  int stderr_capture_fd = -1;  // what fd 2 pointed at meanwhile: its last part is shown, then it is emptied
};

// How much of the end of the standard error capture the restore copies to the real fd 2.
inline constexpr long kStandardErrorReplayBytes = 64 * 1024;

inline constexpr std::size_t kMaxRestoreBytes = 256;

// Copies `plan` into the restore's storage and arms it (signals are held off on this thread
// while it does). Foreground only.
void ArmTerminalRestore(const TerminalRestorePlan& plan);
// Writes the plan's bytes to the terminal, puts fd 2 back and copies to it what was written to
// standard error meanwhile, sets the saved termios and throws away unread input; when this
// process is no longer in the terminal's foreground only fd 2 is put back, the terminal is not
// touched. Async-signal-safe (write, dup2, fstat, pread, ftruncate, tcgetpgrp, tcsetattr,
// tcflush) and idempotent: it does its work once per arming, however many threads and
// handlers call it.
void RestoreTerminal() noexcept;
// The terminal was given up without a restore (the process is in the background now).
void DisarmTerminalRestore();
bool TerminalRestoreArmed();

}  // namespace host
