// The terminal session's job control on a pseudo-terminal that is the controlling terminal of a
// session of the test's own: a leader process plays the shell (it moves the foreground between
// itself and the program's process group and continues it, as `fg` and `bg` do) and checks
// the terminal's modes and what was written to it at each step.
#include "platform/host/terminal/terminal_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/host/terminal/signal_bridge.h"
#include "unit/terminal/pty_bytes.h"

namespace {

using namespace std::chrono_literals;

// What the leader saw go wrong, as its exit code.
enum Failure {
  kNoSession = 20,
  kTakenInTheBackground,
  kTouchedInTheBackground,
  kNotTakenInTheForeground,
  kNotRaw,
  kWrittenWhenLost,
  kNotStoppedByCtrlZ,
  kNotRestoredOnStop,
  kNotTakenAfterFg,
  kNoInterrupt,
  kNotRestoredAtTheEnd,
  kProgramFailed,
};

bool Cooked(int fd) {
  termios t{};
  ::tcgetattr(fd, &t);
  return (t.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO);
}

std::string Drain(int master) { return terminal_test::ReadUntilQuiet(master, 50); }

// The program: a session in a process group of its own, following job control; it reports each
// change on `report` ('b' not taken at the start, 'T' taken, 'L' lost, 'I' interrupted) and
// ends when `go` says so.
[[noreturn]] void Program(int slave, int report, int go) {
  ::setpgid(0, 0);
  for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) ::dup2(slave, fd);
  host::InstallHostSignals(true);
  host::TerminalOptions options;
  options.term = "xterm";
  std::unique_ptr<host::TerminalSession> session = host::TerminalSession::Open(options);
  if (!session) std::_Exit(kNoSession);
  const auto say = [&](char what) { [[maybe_unused]] const ssize_t n = ::write(report, &what, 1); };
  say(session->Take(true) ? 'T' : 'b');
  bool interrupted = false;
  for (;;) {
    char command = 0;
    if (::read(go, &command, 1) == 1) break;
    const auto change = session->FollowJobControl(std::chrono::steady_clock::now(), nullptr);
    if (change == host::TerminalSession::JobChange::kTaken) say('T');
    if (change == host::TerminalSession::JobChange::kLost) say('L');
    if (host::TerminationSignal() == SIGINT && !interrupted) {
      interrupted = true;
      say('I');
    }
    std::this_thread::sleep_for(2ms);
  }
  session.reset();
  std::_Exit(0);
}

char Next(int report) {
  pollfd fd{report, POLLIN, 0};
  char what = 0;
  if (::poll(&fd, 1, 10000) > 0 && ::read(report, &what, 1) == 1) return what;
  return 0;
}

// The shell's part; returns 0 or a Failure.
int Leader(int master, int slave) {
  if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) return kNoSession;
  ::signal(SIGTTOU, SIG_IGN);  // the leader hands the foreground on from the background too
  int report[2], go[2];
  if (::pipe(report) != 0 || ::pipe2(go, O_NONBLOCK) != 0) return kNoSession;
  const pid_t program = ::fork();
  if (program == 0) Program(slave, report[1], go[0]);
  ::setpgid(program, program);
  const auto foreground = [&](pid_t group) {
    ::tcsetpgrp(slave, group);
    ::kill(program, SIGCONT);
  };
  int failure = 0;
  const auto check = [&](bool ok, Failure f) {
    if (!ok && failure == 0) failure = f;
    return ok;
  };
  // Started in the background (`&`, `timeout`): nothing taken, nothing written.
  if (check(Next(report[0]) == 'b', kTakenInTheBackground)) {
    check(Cooked(slave) && Drain(master).empty(), kTouchedInTheBackground);
    // `fg`: taken, raw, on the alternate screen.
    foreground(program);
    check(Next(report[0]) == 'T', kNotTakenInTheForeground);
    check(!Cooked(slave) && Drain(master).find("\x1b[?1049h") != std::string::npos, kNotRaw);
    // Stopped from outside and continued with `bg`: given up, and not a byte written.
    foreground(::getpgrp());
    check(Next(report[0]) == 'L', kWrittenWhenLost);
    check(Drain(master).empty(), kWrittenWhenLost);
    foreground(program);
    check(Next(report[0]) == 'T', kNotTakenInTheForeground);
    Drain(master);
    // Ctrl-Z: the terminal is given back, then the program stops.
    [[maybe_unused]] const ssize_t z = ::write(master, "\x1a", 1);
    int status = 0;
    const bool stopped = ::waitpid(program, &status, WUNTRACED) == program && WIFSTOPPED(status);
    check(stopped, kNotStoppedByCtrlZ);
    const std::string given_back = Drain(master);
    check(Cooked(slave) && given_back.find("\x1b[?1049l") != std::string::npos && given_back.find("\x1b[?25h") != std::string::npos,
          kNotRestoredOnStop);
    // `fg` again: taken, and the program goes on.
    foreground(program);
    check(Next(report[0]) == 'T' && !Cooked(slave), kNotTakenAfterFg);
    // Ctrl-C is the program's interrupt, a signal and not a key.
    [[maybe_unused]] const ssize_t c = ::write(master, "\x03", 1);
    check(Next(report[0]) == 'I', kNoInterrupt);
  }
  [[maybe_unused]] const ssize_t q = ::write(go[1], "q", 1);
  ::kill(program, SIGCONT);
  int status = 0;
  ::waitpid(program, &status, 0);
  check(WIFEXITED(status) && WEXITSTATUS(status) == 0, kProgramFailed);
  check(Cooked(slave), kNotRestoredAtTheEnd);
  return failure;
}

TEST(TerminalSession, JobControlOnItsControllingTerminal) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string path = ::ptsname(master);
  const pid_t leader = ::fork();
  ASSERT_GE(leader, 0);
  if (leader == 0) {
    const int slave = ::open(path.c_str(), O_RDWR | O_NOCTTY);
    std::_Exit(slave < 0 ? kNoSession : Leader(master, slave));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(leader, &status, 0), leader);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the first failure, numbered from " << kNoSession
                                    << ": no session, taken in the background, touched in the background, not "
                                       "taken in the foreground, not raw, written when lost, not stopped by "
                                       "Ctrl-Z, not restored on the stop, not taken after fg, no interrupt, not "
                                       "restored at the end, the program failed";
  ::close(master);
}

// Standard output elsewhere (a pipe, a file): no session, whatever the terminal.
TEST(TerminalSession, NoneWhenStandardOutputIsNotTheTerminal) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    ::grantpt(master);
    ::unlockpt(master);
    const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
    if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0) std::_Exit(2);
    ::dup2(slave, STDIN_FILENO);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    host::TerminalOptions options;
    options.term = "xterm";
    if (host::TerminalSession::Open(options)) std::_Exit(3);
    ::dup2(slave, STDOUT_FILENO);  // the terminal after all
    if (!host::TerminalSession::Open(options)) std::_Exit(4);
    ::close(STDOUT_FILENO);  // closed: the terminal must not take its place
    if (host::TerminalSession::Open(options)) std::_Exit(5);
    options.term = "dumb";
    ::dup2(slave, STDOUT_FILENO);
    if (host::TerminalSession::Open(options)) std::_Exit(6);
    std::_Exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
