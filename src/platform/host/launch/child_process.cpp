#include "platform/host/launch/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "platform/host/cp437.h"
#include "platform/host/terminal/signal_bridge.h"
#include "platform/machine/machine.h"
#include "platform/machine/pit.h"

extern char** environ;

namespace host {

namespace {

constexpr auto kInvalidFormat = static_cast<pc::DosError>(11);  // DOS 4Bh: not a program it can load
constexpr int kExecFailedStatus = 127;                          // the child's status when exec failed

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view WithoutLeadingBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  return text;
}

pc::DosError DosErrorForErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENAMETOOLONG:
    case ELOOP:
      return pc::DosError::kFileNotFound;
    case ENOTDIR:
      return pc::DosError::kPathNotFound;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ETXTBSY:
      return pc::DosError::kAccessDenied;
    case ENOMEM:
    case E2BIG:
    case EAGAIN:
      return pc::DosError::kNotEnoughMemory;
    case ENOEXEC:
    case ELIBBAD:
      return kInvalidFormat;
    default:
      return pc::DosError::kGeneralFailure;
  }
}

// A shell with job control makes its own process group the terminal's foreground one and hands
// it back when it exits; one that was killed cannot. Without the terminal's foreground we could
// neither read keys nor set the terminal's mode.
// Only a program that had the foreground before the child takes it back: one in the background
// leaves it to whoever has it (the user's shell).
bool InTheForeground() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return false;  // no controlling terminal
  const bool ours = ::tcgetpgrp(fd) == ::getpgrp();
  ::close(fd);
  return ours;
}

void ReclaimTerminalForeground() {
  const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;  // no controlling terminal
  const pid_t ours = ::getpgrp();
  const pid_t foreground = ::tcgetpgrp(fd);
  if (foreground >= 0 && foreground != ours) {
    struct sigaction ignore {};
    struct sigaction saved {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGTTOU, &ignore, &saved);  // a background group may set the foreground when it ignores this
    ::tcsetpgrp(fd, ours);
    ::sigaction(SIGTTOU, &saved, nullptr);
  }
  ::close(fd);
}

}  // namespace

std::string ChildProcess::CommandProcessorPath(pc::Machine& machine, const std::string& program) {
  if (WithoutLeadingBlanks(program).empty()) {
    const char* shell = std::getenv("SHELL");
    return shell && *shell ? std::string(shell) : std::string("/bin/sh");
  }
  return machine.dos().Files().HostPath(program);
}

std::vector<std::string> ChildProcess::ShellArguments(const std::string& shell_path, const std::string& tail) {
  std::vector<std::string> arguments{shell_path};
  const std::string host_tail = Utf8FromCp437(tail);  // the command in the host's letters
  std::string_view rest = WithoutLeadingBlanks(host_tail);
  if (rest.empty()) return arguments;  // interactive
  if (rest.size() >= 2 && rest[0] == '/' && (rest[1] == 'C' || rest[1] == 'c')) {
    // The switch's own blanks (and those of the stored command) are not part of the command.
    arguments.emplace_back("-c");
    arguments.emplace_back(WithoutLeadingBlanks(rest.substr(2)));
    return arguments;
  }
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsBlank(rest[end])) ++end;
    arguments.emplace_back(rest.substr(0, end));
    rest = WithoutLeadingBlanks(rest.substr(end));
  }
  return arguments;
}

namespace {

// Waits until the child may have ended or a signal was noted, at most `timeout_ms` (-1: no
// limit): on a descriptor of the child's own where the kernel has them, else in short slices.
void WaitForChildOrSignal(int pid_fd, int timeout_ms) {
  if (pid_fd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ChildProcess::kPollMs));
    return;
  }
  pollfd fds[2] = {{pid_fd, POLLIN, 0}, {HostSignalWakeFd(), POLLIN, 0}};  // poll skips a -1
  ::poll(fds, 2, timeout_ms);
}

// A termination signal for the program came while the child runs: the child gets it too, and
// it is not waited for long. A shell that ignores it (an interactive one ignores SIGTERM) is
// hung up as a closed terminal would hang it up, and one that is still there after that is
// killed: a shell left behind would take the terminal's foreground back from the user's shell
// once its current command ends. A job-control shell leads a process group of its own, with
// its current command in it: the group gets the hang-up and the kill too.
int EndChildWithTheProgram(int pid, int pid_fd, int signal) {
  const bool leads_group = ::getpgid(pid) == pid;
  const auto send = [&](int s) {
    ::kill(pid, s);
    if (leads_group) ::kill(-pid, s);
  };
  ::kill(pid, signal);
  int status = 0;
  for (const int next : {SIGHUP, SIGKILL, 0}) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ChildProcess::kGraceMs);
    while (std::chrono::steady_clock::now() < deadline) {
      const pid_t done = ::waitpid(pid, &status, WNOHANG);
      if (done == pid) return status;
      if (done < 0 && errno != EINTR) return -1;
      WaitForChildOrSignal(pid_fd, ChildProcess::kPollMs);
    }
    if (next == 0) break;
    send(next);
    if (next == SIGHUP) send(SIGCONT);  // a stopped child takes its hang-up once it runs
  }
  return -1;
}

}  // namespace

int ChildProcess::WaitForChild(pc::Machine& machine, int pid) {
  // The audio sink's thread keeps time and plays the sample meanwhile. The fast clock moves only
  // when the foreground does: while the child runs it follows the real clock, so the sample
  // plays on at its speed.
  const bool fast = machine.FastClock();
  const int pid_fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  int status = 0;
  using Clock = std::chrono::steady_clock;
  Clock::time_point last = Clock::now();
  std::uint64_t carry = 0;  // PIT clocks times 10^9 not yet advanced
  std::exception_ptr fault;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    if (const int signal = TerminationSignal(); signal != 0) {
      status = EndChildWithTheProgram(pid, pid_fd, signal);
      break;
    }
    WaitForChildOrSignal(pid_fd, fast ? kPollMs : -1);
    DrainHostSignalWake();  // the foreground's next poll looks at what was noted
    if (!fast) continue;
    const Clock::time_point now = Clock::now();
    carry += static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(now - last).count()) *
             pc::kPitClockHz;
    last = now;
    const std::uint64_t clocks = carry / 1000000000u;
    carry %= 1000000000u;
    if (fault) continue;
    try {
      machine.AdvanceTo(machine.Now() + clocks);
    } catch (...) {
      fault = std::current_exception();  // raised once the child is gone and the terminal back
    }
  }
  if (pid_fd >= 0) ::close(pid_fd);
  if (fault) std::rethrow_exception(fault);
  return status;
}

namespace {

// The child's signal state, made before the fork: the child may only make async-signal-safe
// calls, since the parent has threads.
struct ChildSignals {
  struct sigaction standard {};  // every disposition back to the default
  sigset_t none{};               // an empty mask
};

ChildSignals DefaultChildSignals() {
  ChildSignals signals;
  signals.standard.sa_handler = SIG_DFL;
  sigemptyset(&signals.standard.sa_mask);
  sigemptyset(&signals.none);
  return signals;
}

// The child's side of the fork: it sheds the parent's signal handling (the ignored SIGINT and
// SIGQUIT included) and becomes the program; when it cannot, its errno goes down `report`.
// Only async-signal-safe calls here.
[[noreturn]] void BecomeProgram(char* const* argv, const ChildSignals& signals, const int report[2]) {
  ::close(report[0]);
  for (int signal = 1; signal < NSIG; ++signal) ::sigaction(signal, &signals.standard, nullptr);
  ::sigprocmask(SIG_SETMASK, &signals.none, nullptr);
  ::execve(argv[0], argv, environ);
  const int failure = errno;
  [[maybe_unused]] const ssize_t written = ::write(report[1], &failure, sizeof failure);
  ::_exit(kExecFailedStatus);
}

// True, with the child's errno in `failure`, when its exec failed; false when the report pipe
// closed on exec, which means the program runs.
bool ExecFailed(int report_fd, int& failure) {
  ssize_t got;
  do {
    got = ::read(report_fd, &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  return got == static_cast<ssize_t>(sizeof failure);
}

// A shell's way of saying how a child ended: its exit status, or 128 + the signal that ended it.
int ExitCodeOf(int status) {
  if (status >= 0 && WIFEXITED(status)) return WEXITSTATUS(status);
  if (status >= 0 && WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return 0;
}

}  // namespace

pc::DosError ChildProcess::AwaitChild(pc::Machine& machine,
                                      int pid,
                                      int report_fd,
                                      int& exit_code,
                                      std::exception_ptr& fault) {
  int failure = 0;
  if (ExecFailed(report_fd, failure)) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return DosErrorForErrno(failure);
  }
  int status = -1;
  try {
    status = WaitForChild(machine, pid);
  } catch (...) {
    fault = std::current_exception();  // raised by Execute once the terminal is back
  }
  exit_code = ExitCodeOf(status);
  return pc::DosError::kNone;
}

pc::DosError ChildProcess::Execute(pc::Machine& machine,
                                   const std::string& program,
                                   const std::string& tail,
                                   int& exit_code) {
  exit_code = 0;
  machine.EndStartUpAhead();  // the child runs on the wall clock, and the sample with it
  const std::string path = CommandProcessorPath(machine, program);
  if (path.empty()) return pc::DosError::kFileNotFound;
  // What cannot be run is found before the terminal is handed over, so the error message
  // lands on the program's screen beside what it showed before.
  if (::access(path.c_str(), X_OK) != 0) return DosErrorForErrno(errno);
  const std::vector<std::string> arguments = ShellArguments(path, tail);
  std::vector<char*> argv;
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const ChildSignals signals = DefaultChildSignals();

  int report[2];  // the child writes its exec errno here; a close on exec means it ran
  if (::pipe2(report, O_CLOEXEC) != 0) return pc::DosError::kNotEnoughMemory;

  pc::HostConsole& console = machine.host_console();
  const bool had_foreground = InTheForeground();
  console.SuspendForChild(machine);
  pc::DosError error = pc::DosError::kNone;
  std::exception_ptr fault;
  {
    TerminalInterruptsIgnored ignored;
    const pid_t pid = ::fork();
    const int fork_error = errno;
    if (pid == 0) BecomeProgram(argv.data(), signals, report);
    ::close(report[1]);
    error = pid < 0 ? DosErrorForErrno(fork_error) : AwaitChild(machine, pid, report[0], exit_code, fault);
    ::close(report[0]);
    if (had_foreground) ReclaimTerminalForeground();
    console.ResumeAfterChild(machine);
  }
  if (fault) std::rethrow_exception(fault);
  return error;
}

}  // namespace host
