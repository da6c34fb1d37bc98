#pragma once
// Putting the terminal back, from anywhere: a normal end, std::terminate, a termination signal
// or a crash. And the process's signal handling while a host owns the terminal.
//
// Signal handlers can reach nothing but process-wide state, so what the restore needs lives in
// this file's own static storage, filled in before it is armed. That is the one place the host
// keeps state outside an object; only one host at a time may install the handlers.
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
// standard error meanwhile, sets the saved termios and throws away unread input.
// Async-signal-safe (write, dup2, fstat, pread, ftruncate, tcsetattr, tcflush) and idempotent:
// it does its work once per arming, however many threads and handlers call it.
void RestoreTerminal() noexcept;
bool TerminalRestoreArmed();

// The signals a host handles while it runs:
// - SIGTERM, SIGHUP, SIGINT end the program through its exit chain: the handler only notes the
//   signal (TerminationSignal) and wakes the foreground; a second one, while the first still
//   waits for the program to end, restores the terminal and ends the process at once with the
//   signal's default action. Signals that were ignored when the handlers went in stay ignored.
// - With `with_terminal`: SIGWINCH and SIGCONT are noted for a repaint; SIGTSTP while the
//   terminal is taken is noted so the foreground can give the terminal back before it stops
//   (see StopForTerminalStop), otherwise it stops the process at once; the crash signals
//   (SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL, SIGTRAP, SIGSYS) and the other signals that end
//   a process by default (SIGQUIT, SIGPIPE, SIGXCPU, SIGXFSZ; and, while their action is the
//   default, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT and the
//   real-time signals) restore the terminal and then take their previous action (the
//   default, or a sanitizer's handler); std::set_terminate
//   restores it before the previous terminate handler runs; a sanitizer's report (which ends
//   the process without a signal) restores it through the sanitizer's death callback, and an
//   exit() from a library through an atexit handler.
void InstallHostSignals(bool with_terminal);
// Puts back the previous signal actions and terminate handler. Does nothing if not installed.
void RemoveHostSignals();
bool HostSignalsInstalled();

// The read end of the self-pipe every noted signal writes a byte to: poll it beside the
// terminal so that a wait wakes up at once. -1 before InstallHostSignals.
int HostSignalWakeFd();
void DrainHostSignalWake();

// The first termination signal that arrived (0: none). It stays set.
int TerminationSignal();
// Each returns true once per arrival of its signal since the last call.
bool TakeResizeSignal();
bool TakeContinueSignal();
bool TakeStopSignal();
// Stops the process as SIGTSTP's default action would (the caller gave the terminal back
// first); returns once the process has been continued.
void StopForTerminalStop();

}  // namespace host
