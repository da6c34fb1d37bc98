#pragma once
// The process's signals while a host runs, carried over to the foreground: a handler only notes
// what came (and wakes the foreground through a self-pipe); the foreground acts on it at a safe
// point. Signal handlers can reach nothing but process-wide state, so this is the one place
// besides the restore (terminal_restore.h) where the host keeps state outside an object; only
// one host at a time installs the handlers.

#include <signal.h>

namespace host {

// The signals a host handles while it runs:
// - SIGTERM, SIGHUP, SIGINT end the program through its exit chain: the handler only notes the
//   signal (TerminationSignal) and wakes the foreground; a second one, while the first still
//   waits for the program to end, restores the terminal and ends the process at once with the
//   signal's default action. Signals that were ignored when the handlers went in stay ignored.
// - SIGTTOU and SIGTTIN are ignored: nothing of ours can be stopped by touching the terminal
//   from a background process group (the terminal session checks the foreground itself).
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

// While a child process runs in the foreground: SIGINT and SIGQUIT typed at the terminal are the
// child's and are ignored here; the same signals sent by a process (kill) end the program as a
// termination signal does. Without the host's handlers installed both are simply ignored.
// Puts the previous actions back when it goes.
class TerminalInterruptsIgnored {
 public:
  TerminalInterruptsIgnored();
  ~TerminalInterruptsIgnored();
  TerminalInterruptsIgnored(const TerminalInterruptsIgnored&) = delete;
  TerminalInterruptsIgnored& operator=(const TerminalInterruptsIgnored&) = delete;

 private:
  struct sigaction saved_int_ {};
  struct sigaction saved_quit_ {};
};

// Ends the process by `signal` with its default action, as the shell expects of a program that a
// signal ended (a loop in a script stops at a Ctrl-C); the handlers must be removed and the
// terminal given back first. Falls back to exit code 128 + the signal if it does not end.
[[noreturn]] void EndBySignal(int signal);

}  // namespace host
