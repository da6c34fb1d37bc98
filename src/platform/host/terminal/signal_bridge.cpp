#include "platform/host/terminal/signal_bridge.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <exception>

#include "platform/host/terminal/terminal_restore.h"

namespace host {

namespace {

// Noted signals, taken by the foreground.
std::atomic<int> g_termination_signal{0};
std::atomic<int> g_resize{0};
std::atomic<int> g_continue{0};
std::atomic<int> g_stop{0};
static_assert(std::atomic<int>::is_always_lock_free, "the signal handlers need lock-free flags");
// The self-pipe: made once and kept for the life of the process, so that a handler that runs
// late never writes into a descriptor that was closed and reused.
int g_wake_read = -1;
int g_wake_write = -1;

struct SavedAction {
  int signal;
  struct sigaction action;
};
constexpr int kTerminationSignals[] = {SIGTERM, SIGHUP, SIGINT};
// A background process group that sets the terminal's modes, or writes to it under `stty
// tostop`, gets these; their default action stops the process, even inside the restore.
constexpr int kTerminalAccessSignals[] = {SIGTTOU, SIGTTIN};
constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};
constexpr int kOtherFatalSignals[] = {SIGABRT, SIGSYS, SIGQUIT, SIGPIPE, SIGXCPU, SIGXFSZ, SIGTRAP};
// Signals nobody here uses whose default action also ends the process; the real-time signals
// (SIGRTMIN to SIGRTMAX) join them. Taken only while their action is the default, so a
// library that handles one keeps it.
constexpr int kUnusedEndingSignals[] = {SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};
constexpr int kNotedSignals[] = {SIGWINCH, SIGCONT, SIGTSTP};
constexpr int kMaxSaved = 96;
SavedAction g_saved[kMaxSaved];
int g_saved_count = 0;
bool g_installed = false;
std::terminate_handler g_previous_terminate = nullptr;

// An alternate signal stack for the thread that installs the handlers, so that a stack
// overflow there still restores the terminal.
constexpr std::size_t kAltStackBytes = 64 * 1024;
alignas(16) char g_alt_stack[kAltStackBytes];
bool g_alt_stack_ours = false;

void Wake() {
  if (g_wake_write < 0) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t ignored = ::write(g_wake_write, &byte, 1);  // a full pipe wakes anyway
}

const SavedAction* FindSaved(int signal) {
  for (int i = 0; i < g_saved_count; ++i) {
    if (g_saved[i].signal == signal) return &g_saved[i];
  }
  return nullptr;
}

void SetAction(int signal, void (*handler)(int)) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
}

void Unblock(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

// SIGTSTP's default action, from a handler or from the foreground: stop, and when continued
// put our handler back.
void StopWithDefaultAction() {
  struct sigaction ours {};
  struct sigaction standard {};
  standard.sa_handler = SIG_DFL;
  sigemptyset(&standard.sa_mask);
  ::sigaction(SIGTSTP, &standard, &ours);
  ::raise(SIGTSTP);
  Unblock(SIGTSTP);  // inside the handler the signal is held: let it stop the process here
  ::sigaction(SIGTSTP, &ours, nullptr);
}

// The first one is noted for the foreground; a second one while the program has not ended yet
// ends it now, the terminal put back.
void NoteTermination(int signal) {
  int none = 0;
  if (!g_termination_signal.compare_exchange_strong(none, signal)) {
    RestoreTerminal();
    SetAction(signal, SIG_DFL);
    ::raise(signal);
    Unblock(signal);
  }
  Wake();
}

void OnTermination(int signal) {
  const int saved_errno = errno;
  NoteTermination(signal);
  errno = saved_errno;
}

// While a child runs: the terminal's own interrupt and quit keys are the child's.
void OnInterruptWhileChildRuns(int signal, siginfo_t* info, void*) {
  if (info != nullptr && info->si_code == SI_KERNEL) return;
  const int saved_errno = errno;
  NoteTermination(signal);
  errno = saved_errno;
}

void OnFatal(int signal, siginfo_t* info, void*) {
  const int saved_errno = errno;
  RestoreTerminal();
  if (const SavedAction* saved = FindSaved(signal))
    ::sigaction(signal, &saved->action, nullptr);
  else
    SetAction(signal, SIG_DFL);
  bool fault = false;
  for (const int s : kFaultSignals) fault = fault || s == signal;
  // A real fault returns to its instruction and faults again under the previous action (with
  // its own details for a sanitizer); a sent signal is sent again.
  if (!fault || info == nullptr || info->si_code <= 0) ::raise(signal);
  errno = saved_errno;
}

void OnNoted(int signal) {
  const int saved_errno = errno;
  switch (signal) {
    case SIGWINCH:
      g_resize.store(1, std::memory_order_relaxed);
      break;
    case SIGCONT:
      g_continue.store(1, std::memory_order_relaxed);
      break;
    case SIGTSTP:
      if (!TerminalRestoreArmed()) {
        StopWithDefaultAction();  // nothing of ours on the terminal: stop as usual
        g_continue.store(1, std::memory_order_relaxed);
        Wake();
        errno = saved_errno;
        return;
      }
      g_stop.store(1, std::memory_order_relaxed);
      break;
    default:
      break;
  }
  Wake();
  errno = saved_errno;
}

[[noreturn]] void OnTerminate() {
  RestoreTerminal();
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

enum class Take { kUnlessIgnored, kOnlyDefault, kAlways };

void Replace(int signal,
             void (*handler)(int),
             void (*info_handler)(int, siginfo_t*, void*),
             Take take = Take::kUnlessIgnored) {
  if (g_saved_count >= kMaxSaved) return;
  struct sigaction old {};
  if (::sigaction(signal, nullptr, &old) != 0) return;
  const bool is_default = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_DFL;
  const bool is_ignored = !(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN;
  // An ignored signal stays ignored (nohup, a shell without job control).
  if (take == Take::kUnlessIgnored && is_ignored) return;
  if (take == Take::kOnlyDefault && !is_default) return;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (info_handler) {
    action.sa_sigaction = info_handler;
    action.sa_flags |= SA_SIGINFO | SA_ONSTACK;
  } else {
    action.sa_handler = handler;
  }
  if (::sigaction(signal, &action, nullptr) != 0) return;
  g_saved[g_saved_count++] = SavedAction{signal, old};
}

}  // namespace

// The sanitizers' runtime offers this; declared weak so that other builds need no runtime.
extern "C" void __sanitizer_set_death_callback(void (*callback)(void)) __attribute__((weak));

void InstallHostSignals(bool with_terminal) {
  if (g_installed) return;
  if (g_wake_read < 0) {
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) == 0) {
      g_wake_read = fds[0];
      g_wake_write = fds[1];
    }
  }
  DrainHostSignalWake();
  g_termination_signal.store(0);
  g_resize.store(0);
  g_continue.store(0);
  g_stop.store(0);
  g_saved_count = 0;
  for (const int signal : kTerminationSignals) Replace(signal, OnTermination, nullptr);
  for (const int signal : kTerminalAccessSignals) Replace(signal, SIG_IGN, nullptr, Take::kAlways);
  if (with_terminal) {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
      stack_t ours{};
      ours.ss_sp = g_alt_stack;
      ours.ss_size = kAltStackBytes;
      g_alt_stack_ours = ::sigaltstack(&ours, nullptr) == 0;
    }
    for (const int signal : kNotedSignals) Replace(signal, OnNoted, nullptr);
    for (const int signal : kFaultSignals) Replace(signal, nullptr, OnFatal);
    for (const int signal : kOtherFatalSignals) Replace(signal, nullptr, OnFatal);
    for (const int signal : kUnusedEndingSignals) Replace(signal, nullptr, OnFatal, Take::kOnlyDefault);
    for (int signal = SIGRTMIN; signal <= SIGRTMAX; ++signal) Replace(signal, nullptr, OnFatal, Take::kOnlyDefault);
    g_previous_terminate = std::set_terminate(OnTerminate);
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(RestoreTerminal);
    // A library that ends the process with exit() (Xlib's default error handlers do) runs the
    // handlers registered with atexit; once registered it stays, and does nothing unarmed.
    static const bool at_exit_registered [[maybe_unused]] = std::atexit(RestoreTerminal) == 0;
  }
  g_installed = true;
}

void RemoveHostSignals() {
  if (!g_installed) return;
  for (int i = g_saved_count - 1; i >= 0; --i) ::sigaction(g_saved[i].signal, &g_saved[i].action, nullptr);
  g_saved_count = 0;
  if (g_previous_terminate) {
    std::set_terminate(g_previous_terminate);
    g_previous_terminate = nullptr;
    if (__sanitizer_set_death_callback) __sanitizer_set_death_callback(nullptr);
  }
  if (g_alt_stack_ours) {
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    g_alt_stack_ours = false;
  }
  g_installed = false;
}

bool HostSignalsInstalled() { return g_installed; }

int HostSignalWakeFd() { return g_wake_read; }

void DrainHostSignalWake() {
  if (g_wake_read < 0) return;
  char buffer[64];
  while (::read(g_wake_read, buffer, sizeof buffer) > 0) {
  }
}

int TerminationSignal() { return g_termination_signal.load(std::memory_order_relaxed); }
bool TakeResizeSignal() { return g_resize.exchange(0, std::memory_order_relaxed) != 0; }
bool TakeContinueSignal() { return g_continue.exchange(0, std::memory_order_relaxed) != 0; }
bool TakeStopSignal() { return g_stop.exchange(0, std::memory_order_relaxed) != 0; }

void StopForTerminalStop() { StopWithDefaultAction(); }

TerminalInterruptsIgnored::TerminalInterruptsIgnored() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (g_installed) {
    action.sa_sigaction = OnInterruptWhileChildRuns;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
  } else {
    action.sa_handler = SIG_IGN;
  }
  ::sigaction(SIGINT, &action, &saved_int_);
  ::sigaction(SIGQUIT, &action, &saved_quit_);
}

TerminalInterruptsIgnored::~TerminalInterruptsIgnored() {
  ::sigaction(SIGINT, &saved_int_, nullptr);
  ::sigaction(SIGQUIT, &saved_quit_, nullptr);
}

void EndBySignal(int signal) {
  SetAction(signal, SIG_DFL);
  Unblock(signal);
  ::raise(signal);
  std::_Exit(128 + signal);
}

}  // namespace host
