// The command processor as a real child process: its path and arguments, the DOS errors of one
// that cannot run, its exit status, its signals and environment, the parent's signals while it
// waits, and emulated time following the real clock meanwhile on the fast clock.
#include "platform/host/launch/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "driver/shell.h"
#include "engine/blaster.h"
#include "engine/playback.h"
#include "engine/timer_pump.h"
#include "engine/transport.h"
#include "platform/host/files/host_file_system.h"
#include "platform/host/terminal/signal_bridge.h"
#include "platform/host/terminal/terminal_host.h"
#include "platform/machine/pit.h"
#include "unit/machine/machine_fixture.h"
#include "unit/shell/shell_rig.h"

namespace shell_test {
namespace {

namespace fs = std::filesystem;

// Sets an environment variable for the test's lifetime (nullptr: unset) and puts it back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = std::string(old);
    if (value) {
      ::setenv(name, value, 1);
    } else {
      ::unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }

 private:
  std::string name_;
  std::optional<std::string> old_;
};

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/voxtane_child_XXXXXX";
    path_ = ::mkdtemp(pattern);
  }
  ~TempFolder() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }
  fs::path File(const std::string& name, const std::string& content, fs::perms perms) const {
    fs::path file = path_ / name;
    std::ofstream(file) << content;
    fs::permissions(file, perms);
    return file;
  }
  std::string Read(const std::string& name) const {
    std::ifstream in(path_ / name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  fs::path path_;
};

struct ChildRig {
  explicit ChildRig(pc::ClockMode clock = pc::ClockMode::kFast, std::vector<std::string> environment = {})
      : machine(machine_test::Settings(clock), files, pc::DosSetup{"", "C:\\VOXTA.EXE", std::move(environment)}, &host),
        child() {}

  host::HostFileSystem files;
  machine_test::RecordingHost host;
  pc::Machine machine;
  host::ChildProcess child;
};

TEST(ChildProcess, ShellArguments) {
  struct Case {
    std::string tail;
    std::vector<std::string> arguments;
  };
  const Case cases[] = {
      {"", {"/bin/sh"}},
      {"   ", {"/bin/sh"}},
      {"/C ls", {"/bin/sh", "-c", "ls"}},
      {"/C    ls -l  ", {"/bin/sh", "-c", "ls -l  "}},  // the blanks /C=ls leaves in front go
      {" /c dir", {"/bin/sh", "-c", "dir"}},
      {"/Cdir", {"/bin/sh", "-c", "dir"}},
      {"/C", {"/bin/sh", "-c", ""}},
      {"-x  foo\tbar", {"/bin/sh", "-x", "foo", "bar"}},
      // In the host's letters again: the code page's u with diaeresis, the euro sign kept.
      {"/C gr\x81\xe1"
       "e.sh \xe2\x82\xac",
       {"/bin/sh",
        "-c",
        "gr\xc3\xbc\xc3\x9f"
        "e.sh \xe2\x82\xac"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::ChildProcess::ShellArguments("/bin/sh", c.tail), c.arguments) << '"' << c.tail << '"';
  }
}

TEST(ChildProcess, CommandProcessorPath) {
  ChildRig rig;
  {
    ScopedEnv shell("SHELL", "/bin/bash");
    EXPECT_EQ(host::ChildProcess::CommandProcessorPath(rig.machine, ""), "/bin/bash");
  }
  {
    ScopedEnv shell("SHELL", nullptr);
    EXPECT_EQ(host::ChildProcess::CommandProcessorPath(rig.machine, ""), "/bin/sh");
  }
  {
    ScopedEnv shell("SHELL", "");
    EXPECT_EQ(host::ChildProcess::CommandProcessorPath(rig.machine, ""), "/bin/sh");
  }
  // COMSPEC is a DOS name on the machine's drives, in any case, with either separator.
  EXPECT_EQ(host::ChildProcess::CommandProcessorPath(rig.machine, "C:\\BIN\\SH"), "/bin/sh");
  EXPECT_EQ(host::ChildProcess::CommandProcessorPath(rig.machine, "/bin/sh"), "/bin/sh");
  EXPECT_EQ(host::ChildProcess::CommandProcessorPath(rig.machine, "C:\\NO\\SUCH\\COMMAND.COM"), "");
}

TEST(ChildProcess, RunsTheCommandAndReportsItsExitStatus) {
  ScopedEnv shell("SHELL", "/bin/sh");
  TempFolder temp;
  ChildRig rig;
  struct Case {
    std::string program;
    std::string tail;
    int exit_code;
  };
  const Case cases[] = {
      {"", "/C exit 3", 3},
      {"C:\\BIN\\SH", "/C    exit 0", 0},
      {"", "/c false", 1},
      {"", "/C kill -TERM $$", 128 + SIGTERM},
  };
  for (const Case& c : cases) {
    int exit_code = -1;
    EXPECT_EQ(rig.child.Execute(rig.machine, c.program, c.tail, exit_code), pc::DosError::kNone) << c.tail;
    EXPECT_EQ(exit_code, c.exit_code) << c.tail;
  }
  int exit_code = -1;
  const std::string command = "/C   echo hello from the child > " + (temp.path() / "out.txt").string();
  ASSERT_EQ(rig.child.Execute(rig.machine, "", command, exit_code), pc::DosError::kNone);
  EXPECT_EQ(temp.Read("out.txt"), "hello from the child\n");
}

TEST(ChildProcess, CommandProcessorThatCannotRunGivesItsDosError) {
  TempFolder temp;
  temp.File("plain.txt", "echo not a program\n", fs::perms::owner_read | fs::perms::owner_write);
  temp.File("garbage.com", std::string("\x01\x02\x03\x04", 4), fs::perms::owner_all);
  fs::create_directory(temp.path() / "folder");
  ChildRig rig;
  const std::string folder = temp.path().string();
  struct Case {
    std::string program;
    pc::DosError error;
  };
  const Case cases[] = {
      {"C:\\NO\\SUCH\\COMMAND.COM", pc::DosError::kFileNotFound},
      {folder + "/missing.com", pc::DosError::kFileNotFound},
      {folder + "/plain.txt", pc::DosError::kAccessDenied},      // not executable
      {folder + "/folder", pc::DosError::kAccessDenied},         // a folder: exec itself refuses
      {folder + "/garbage.com", static_cast<pc::DosError>(11)},  // no program format
  };
  for (const Case& c : cases) {
    int exit_code = -1;
    EXPECT_EQ(rig.child.Execute(rig.machine, c.program, "/C exit 0", exit_code), c.error) << c.program;
    EXPECT_EQ(exit_code, 0) << c.program;
  }
  ScopedEnv shell("SHELL", (folder + "/missing-shell").c_str());
  int exit_code = -1;
  EXPECT_EQ(rig.child.Execute(rig.machine, "", "", exit_code), pc::DosError::kFileNotFound);
}

TEST(ChildProcess, ChildStartsWithDefaultSignalsAndAnEmptyMask) {
  ScopedEnv shell("SHELL", "/bin/sh");
  TempFolder temp;
  ChildRig rig;
  struct sigaction ignore {};
  struct sigaction saved_term {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &saved_term), 0);
  sigset_t usr1, saved_mask;
  sigemptyset(&usr1);
  sigaddset(&usr1, SIGUSR1);
  ASSERT_EQ(::sigprocmask(SIG_BLOCK, &usr1, &saved_mask), 0);

  int exit_code = -1;
  const std::string command =
      "/C exec grep -E '^Sig(Blk|Ign)' /proc/self/status > " + (temp.path() / "signals").string();
  const pc::DosError error = rig.child.Execute(rig.machine, "", command, exit_code);

  ::sigprocmask(SIG_SETMASK, &saved_mask, nullptr);
  ::sigaction(SIGTERM, &saved_term, nullptr);
  ASSERT_EQ(error, pc::DosError::kNone);
  // Signals 32 and 33 belong to the C library's threads and cannot be reset; a parent that
  // ignores them (some job runners do) passes that on. The classic signals must be reset.
  const std::string signals = temp.Read("signals");
  const std::size_t blocked = signals.find("SigBlk:\t"), ignored = signals.find("SigIgn:\t");
  ASSERT_NE(blocked, std::string::npos);
  ASSERT_NE(ignored, std::string::npos);
  EXPECT_EQ(std::stoull(signals.substr(blocked + 8, 16), nullptr, 16), 0u) << signals;
  EXPECT_EQ(std::stoull(signals.substr(ignored + 8, 16), nullptr, 16) & 0x7FFFFFFFu, 0u) << signals;
}

volatile sig_atomic_t g_interrupts_caught = 0;
void CountInterrupt(int) { g_interrupts_caught = g_interrupts_caught + 1; }

TEST(ChildProcess, ParentIgnoresInterruptAndQuitWhileTheChildRuns) {
  ScopedEnv shell("SHELL", "/bin/sh");
  ChildRig rig;
  struct sigaction ours {};
  struct sigaction saved {};
  ours.sa_handler = CountInterrupt;
  sigemptyset(&ours.sa_mask);
  ASSERT_EQ(::sigaction(SIGINT, &ours, &saved), 0);
  g_interrupts_caught = 0;

  int exit_code = -1;
  const pc::DosError error =
      rig.child.Execute(rig.machine, "", "/C kill -INT $PPID; kill -QUIT $PPID; exit 4", exit_code);

  struct sigaction after {};
  ::sigaction(SIGINT, &saved, &after);
  EXPECT_EQ(error, pc::DosError::kNone);
  EXPECT_EQ(exit_code, 4);
  EXPECT_EQ(g_interrupts_caught, 0);             // ignored, not caught
  EXPECT_EQ(after.sa_handler, &CountInterrupt);  // and our handler back afterwards
  struct sigaction quit {};
  ::sigaction(SIGQUIT, nullptr, &quit);
  EXPECT_EQ(quit.sa_handler, SIG_DFL);
}

// A signal that ends the program while the command processor runs does not wait for it: the
// child gets the signal, then a hang-up (an interactive shell ignores SIGTERM; this one ignores
// it too), and the program goes on to its end. Each case runs in a process of its own, whose
// host owns the signals.
TEST(ChildProcess, TerminationSignalsDoNotWaitForTheChild) {
  ScopedEnv shell("SHELL", "/bin/sh");
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    SCOPED_TRACE(signal);
    TempFolder temp;
    const std::string pid_file = (temp.path() / "pid").string();
    const pid_t test = ::fork();
    ASSERT_GE(test, 0);
    if (test == 0) {
      host::TerminalOptions options;
      options.tty_path = "/nonexistent/tty";
      std::unique_ptr<host::TerminalHost> console = host::TerminalHost::Create(options);
      host::HostFileSystem files;
      pc::Machine machine(machine_test::Settings(pc::ClockMode::kReal), files, pc::DosSetup{}, console.get());
      host::ChildProcess child;
      int exit_code = -1;
      const auto start = std::chrono::steady_clock::now();
      const pc::DosError error =
          child.Execute(machine, "", "/C trap '' TERM; echo $$ > " + pid_file + "; exec sleep 30", exit_code);
      const auto waited = std::chrono::steady_clock::now() - start;
      if (error != pc::DosError::kNone) std::_Exit(10);
      if (console->TerminationSignalNumber() != signal) std::_Exit(11);
      if (waited > std::chrono::seconds(5)) std::_Exit(12);
      std::ifstream in(pid_file);
      pid_t shell_pid = 0;
      if (!(in >> shell_pid) || ::kill(shell_pid, 0) == 0) std::_Exit(13);  // ended and reaped
      std::_Exit(0);
    }
    for (int i = 0; i < 500 && !fs::exists(pid_file); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // the pid is written out
    ASSERT_EQ(::kill(test, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(test, &status, 0), test);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 DOS error, 11 no termination, 12 waited too long, 13 the child lives on";
  }
}

TEST(ChildProcess, ChildInheritsTheRealEnvironmentNotTheEmulatedOne) {
  ScopedEnv shell("SHELL", "/bin/sh");
  ScopedEnv probe("VOXTANE_CHILD_PROBE", "real");
  ChildRig rig(pc::ClockMode::kFast, {"VOXTANE_EMULATED_ONLY=1", "COMSPEC=C:\\COMMAND.COM"});
  int exit_code = -1;
  ASSERT_EQ(
      rig.child.Execute(
          rig.machine, "", "/C test \"$VOXTANE_CHILD_PROBE\" = real && test -z \"$VOXTANE_EMULATED_ONLY\"", exit_code),
      pc::DosError::kNone);
  EXPECT_EQ(exit_code, 0);
}

TEST(ChildProcess, FastClockFollowsTheRealClockWhileTheChildRuns) {
  ScopedEnv shell("SHELL", "/bin/sh");
  ChildRig rig;
  const std::uint64_t start = rig.machine.Now();
  const std::uint32_t ticks = rig.machine.bios().TickCount();
  const auto real_start = std::chrono::steady_clock::now();
  int exit_code = -1;
  ASSERT_EQ(rig.child.Execute(rig.machine, "", "/C sleep 0.3", exit_code), pc::DosError::kNone);
  const double real_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();
  const double emulated_seconds = static_cast<double>(rig.machine.Now() - start) / pc::kPitClockHz;
  EXPECT_GE(emulated_seconds, 0.29);
  EXPECT_LE(emulated_seconds, real_seconds + 0.01);
  // The clock interrupt ran meanwhile (18.2 a second at the power-on rate).
  EXPECT_GE(rig.machine.bios().TickCount() - ticks, 4u);
}

TEST(ChildProcess, RealClockJustWaits) {
  ScopedEnv shell("SHELL", "/bin/sh");
  ChildRig rig(pc::ClockMode::kReal);
  const std::uint64_t start = rig.machine.Now();
  int exit_code = -1;
  ASSERT_EQ(rig.child.Execute(rig.machine, "", "/C sleep 0.05; exit 6", exit_code), pc::DosError::kNone);
  EXPECT_EQ(exit_code, 6);
  EXPECT_EQ(rig.machine.Now(), start);  // time is the time driver's; there is none here
}

TEST(ChildProcess, PluggedInAsTheMachinesChildProcesses) {
  ScopedEnv shell("SHELL", "/bin/sh");
  ChildRig rig;
  rig.machine.host().processes = &rig.child;
  int exit_code = -1;
  EXPECT_EQ(rig.machine.dos().Execute("", "/C exit 5", exit_code), pc::DosError::kNone);
  EXPECT_EQ(exit_code, 5);
}

}  // namespace
}  // namespace shell_test

// The whole path: RunShell on the real child processes, with a sample playing on the fast clock.
namespace shell_test {
namespace {

TEST(ChildProcess, SamplePlaysOnWhileTheCommandRuns) {
  ScopedEnv shell_variable("SHELL", "/bin/sh");
  ChildRig rig;  // no COMSPEC in the program's environment: the host shell
  rig.machine.host().processes = &rig.child;
  vox::Transport transport(rig.machine);
  vox::Blaster blaster(rig.machine);
  vox::TimerPump pump(rig.machine, transport, blaster);
  vox::Playback playback(rig.machine, transport, pump, blaster);
  blaster.Init();
  playback.SoundEngineInit();
  vox::TextCursor screen(rig.machine);
  vox::PlayerSettings player;
  vox::ProgramState program = StartedProgram(1 << 20);
  vox::Shell shell(rig.machine, transport, playback, screen, player, program, program.StatusRow);
  playback.StartPlayback(pc::FarAddress{0x10000, 0}, 200000, 8000, vox::kDeviceSpeaker);

  const std::int32_t before = transport.CurrentPosition();
  shell.RunShell("   sleep 0.5");
  const std::int32_t played = transport.CurrentPosition() - before;
  // Half a second at 8000 Hz; a loaded machine may start following the clock late, so half
  // of that is the floor: a sample that stopped while the child ran plays nothing at all.
  EXPECT_GE(played, 8000 / 4);
  EXPECT_LT(played, 8000 * 2);
  for (const std::string& line : rig.host.lines) EXPECT_EQ(line.find("ERROR!"), std::string::npos) << line;
}

TEST(ChildProcess, MissingComspecFileShowsDosErrorTwo) {
  ChildRig rig(pc::ClockMode::kFast, {"COMSPEC=C:\\NO\\SUCH\\COMMAND.COM"});
  rig.machine.host().processes = &rig.child;
  rig.host.input_ended = true;  // the key wait returns at once
  vox::Transport transport(rig.machine);
  vox::Blaster blaster(rig.machine);
  vox::TimerPump pump(rig.machine, transport, blaster);
  vox::Playback playback(rig.machine, transport, pump, blaster);
  vox::TextCursor screen(rig.machine);
  vox::PlayerSettings player;
  vox::ProgramState program = StartedProgram(1 << 20);
  vox::Shell shell(rig.machine, transport, playback, screen, player, program, program.StatusRow);
  shell.RunShell("");
  ASSERT_GE(rig.host.lines.size(), 2u);
  EXPECT_EQ(rig.host.lines[rig.host.lines.size() - 2], "ERROR! Cannot run command.com. DOSError=2");
}

}  // namespace
}  // namespace shell_test
