// The terminal host on a pseudo-terminal: raw mode and the live screen, keys and mouse, the
// restore on every end (normal, child process, termination signals, crashes).
#include "platform/host/terminal/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/host/files/host_file_system.h"
#include "unit/terminal/pty_bytes.h"
#include "unit/terminal/virtual_terminal.h"

namespace {

using terminal_test::VirtualTerminal;

// A pseudo-terminal pair: the host opens the slave by its path, the test plays the terminal on
// the master side.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    path_ = ::ptsname(master_);
    slave_ = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);  // kept open: no hang-up
    EXPECT_GE(slave_, 0);
    SetSize(80, 25);
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }

  const std::string& Path() const { return path_; }
  int Slave() const { return slave_; }
  void SetSize(int columns, int rows) {
    winsize size{};
    size.ws_col = static_cast<unsigned short>(columns);
    size.ws_row = static_cast<unsigned short>(rows);
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  // What the host wrote, until nothing more comes for a little while.
  std::string Read() { return terminal_test::ReadUntilQuiet(master_, 30); }
  void Type(std::string_view keys) {
    ASSERT_EQ(::write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  termios Settings() const {
    termios settings{};
    ::tcgetattr(slave_, &settings);
    return settings;
  }

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string path_;
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag && a.c_lflag == b.c_lflag &&
         std::equal(std::begin(a.c_cc), std::end(a.c_cc), std::begin(b.c_cc));
}

host::TerminalOptions OptionsFor(const Pty& pty, const char* term = "xterm-256color", bool gnu_screen = false) {
  host::TerminalOptions options;
  options.tty_path = pty.Path();
  options.term = term;
  options.utf8 = true;
  options.gnu_screen = gnu_screen;
  options.any_standard_handles = true;
  return options;
}

pc::MachineSettings FastMachine() {
  pc::MachineSettings settings;
  settings.clock = pc::ClockMode::kFast;
  settings.memory_bytes = 1 << 20;
  return settings;
}

// A machine on a terminal host over a fresh pty.
struct Rig {
  explicit Rig(const char* term = "xterm-256color", bool gnu_screen = false)
      : host(host::TerminalHost::Create(OptionsFor(pty, term, gnu_screen))),
        machine(FastMachine(), files, setup, host.get()) {}
  Rig(int columns, int rows)  // a terminal of that size
      : host(host::TerminalHost::Create(OptionsFor((pty.SetSize(columns, rows), pty)))),
        machine(FastMachine(), files, setup, host.get()) {}

  // A frame is due at most every 1/60 s.
  void PollFrame() {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    host->Poll(machine);
  }

  Pty pty;
  host::HostFileSystem files;
  pc::DosSetup setup;
  std::unique_ptr<host::TerminalHost> host;
  pc::Machine machine;
};

TEST(TerminalHost, RawModeLiveScreenAndAnExactRestore) {
  Pty probe;  // the settings a fresh pty has, to compare with
  const termios cooked = probe.Settings();
  Rig rig;
  ASSERT_TRUE(rig.host->HasTerminal());
  const termios raw = rig.pty.Settings();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO | IEXTEN), 0u);
  EXPECT_NE(raw.c_lflag & ISIG, 0u);  // Ctrl-C and Ctrl-Z stay the terminal's signals
  EXPECT_EQ(raw.c_iflag & (IXON | ICRNL), 0u);
  EXPECT_EQ(raw.c_cc[VMIN], 0);
  EXPECT_EQ(raw.c_cc[VTIME], 0);

  VirtualTerminal terminal(80, 25);
  rig.machine.console().SetTextAttribute(0x1E);
  rig.machine.console().WriteLine("Hello \xC9\xCD\xBB");
  rig.machine.console().SetTextAttribute(0x07);
  rig.machine.console().Write("second");
  rig.PollFrame();
  terminal.Feed(rig.pty.Read());
  EXPECT_TRUE(terminal.Alternate());
  EXPECT_FALSE(terminal.Autowrap());
  EXPECT_EQ(terminal.Row(0), "Hello \u2554\u2550\u2557");
  EXPECT_EQ(terminal.At(0, 0).foreground, 93);
  EXPECT_EQ(terminal.At(0, 0).background, 44);
  EXPECT_EQ(terminal.Row(1), "second");
  EXPECT_EQ(terminal.CursorRow(), 1);
  EXPECT_EQ(terminal.CursorColumn(), 6);
  EXPECT_TRUE(terminal.CursorVisible());

  // Hiding the cursor through the BIOS hides the terminal's.
  rig.machine.bios().SetCursorShape(pc::kCursorHidden);
  rig.PollFrame();
  terminal.Feed(rig.pty.Read());
  EXPECT_FALSE(terminal.CursorVisible());

  rig.host->Finish(true);
  const std::string end = rig.pty.Read();
  terminal.Feed(end);
  EXPECT_FALSE(terminal.Alternate());
  EXPECT_TRUE(terminal.Autowrap());
  EXPECT_TRUE(terminal.CursorVisible());
  EXPECT_FALSE(terminal.MouseReporting());
  EXPECT_TRUE(terminal.Faults().empty()) << terminal.Faults().front();
  // Behind the switch back to the normal screen: the emulated screen down to the cursor.
  const std::size_t leave = end.rfind("\x1b[?1049l");
  ASSERT_NE(leave, std::string::npos);
  EXPECT_EQ(end.substr(leave + 8), "Hello \u2554\u2550\u2557\r\nsecond\r\n");
  EXPECT_TRUE(SameSettings(rig.pty.Settings(), cooked));

  rig.host->Finish(true);  // a second end does nothing
  EXPECT_EQ(rig.pty.Read(), "");
}

// The Linux console has no alternate screen, and GNU screen has none unless its altscreen
// setting is on: the screen is cleared at the start and at the end, and the kept screen goes
// out after the clear (a switch that is not there would leave the drawing and mix with it).
TEST(TerminalHost, WithoutAnAlternateScreenTheScreenIsCleared) {
  struct Case {
    const char* term;
    bool gnu_screen;
  };
  for (const Case& c : {Case{"linux", false}, Case{"screen", true}, Case{"screen.xterm-256color", true}}) {
    Rig rig(c.term, c.gnu_screen);
    rig.machine.console().WriteLine("kept");
    rig.PollFrame();
    const std::string start = rig.pty.Read();
    EXPECT_EQ(start.find("\x1b[?1049"), std::string::npos) << c.term;
    EXPECT_NE(start.find("\x1b[2J"), std::string::npos) << c.term;
    rig.host->Finish(true);
    const std::string end = rig.pty.Read();
    EXPECT_EQ(end.find("\x1b[?1049"), std::string::npos) << c.term;
    const std::size_t clear = end.rfind("\x1b[2J");
    ASSERT_NE(clear, std::string::npos) << c.term;
    EXPECT_EQ(end.substr(clear + 4), "kept\r\n") << c.term;
  }
}

TEST(TerminalHost, GnuScreenIsTheTerminalWhenNoTmuxRunsInIt) {
  EXPECT_TRUE(host::InsideGnuScreen("1234.pts-0.host", nullptr));
  EXPECT_TRUE(host::InsideGnuScreen("1234.pts-0.host", ""));
  EXPECT_FALSE(host::InsideGnuScreen("1234.pts-0.host", "/tmp/tmux-0/default,99,0"));
  EXPECT_FALSE(host::InsideGnuScreen(nullptr, nullptr));
  EXPECT_FALSE(host::InsideGnuScreen("", nullptr));
}

TEST(TerminalHost, KeysReachTheKeyboardAndALoneEscapeIsEsc) {
  Rig rig;
  pc::Console& console = rig.machine.console();
  rig.pty.Type("a\x1b[A");
  rig.PollFrame();
  EXPECT_EQ(console.ReadKey(), 'a');
  EXPECT_EQ(console.ReadKey(), 0);
  EXPECT_EQ(console.ReadKey(), 0x48);  // Up
  rig.pty.Type("\x1b");
  rig.host->Poll(rig.machine);
  EXPECT_FALSE(console.KeyPressed());
  std::this_thread::sleep_for(std::chrono::milliseconds(host::KeyDecoder::kEscTimeoutMs + 20));
  EXPECT_EQ(console.ReadKey(), 27);
}

TEST(TerminalHost, MouseReportsReachTheDriverOnceTheProgramUsesIt) {
  Rig rig;
  VirtualTerminal terminal(80, 25);
  ASSERT_TRUE(rig.machine.mouse().Installed());
  terminal.Feed(rig.pty.Read());
  EXPECT_FALSE(terminal.MouseReporting());  // a program that never calls the driver leaves it off
  rig.pty.Type("\x1b[<0;10;5M");
  rig.PollFrame();
  EXPECT_EQ(rig.machine.mouse().Buttons(), 0);

  rig.machine.cpu().Regs().ax = 3;  // the program reads the mouse: reports are switched on
  rig.machine.cpu().Interrupt(pc::kMouseVector);
  terminal.Feed(rig.pty.Read());
  EXPECT_TRUE(terminal.MouseReporting());
  pc::MouseDriver& mouse = rig.machine.mouse();
  auto poll_until = [&](std::uint16_t buttons, int column, int row) {
    for (int i = 0; i < 100 && !(mouse.Buttons() == buttons && mouse.Column() == column && mouse.Row() == row); ++i)
      rig.PollFrame();
    return mouse.Buttons() == buttons && mouse.Column() == column && mouse.Row() == row;
  };
  rig.pty.Type("\x1b[<0;10;5M");
  EXPECT_TRUE(poll_until(1, 9, 4));  // the terminal counts from 1
  rig.pty.Type("\x1b[<0;10;5m");
  EXPECT_TRUE(poll_until(0, 9, 4));
  rig.pty.Type("\x1b[<2;900;900M");  // an absurd place is clamped onto the screen
  EXPECT_TRUE(poll_until(2, 79, 24));

  rig.host->Finish(false);
  terminal.Feed(rig.pty.Read());
  EXPECT_FALSE(terminal.MouseReporting());  // off on every end
}

// A screen shown in the middle of a 120x41 terminal: its corner there is the mouse's 0,0.
TEST(TerminalHost, MouseReportsCountFromTheCornerOfACentredScreen) {
  Rig rig(120, 41);
  rig.host->ShowScreenOver(std::nullopt);
  rig.machine.cpu().Regs().ax = 3;
  rig.machine.cpu().Interrupt(pc::kMouseVector);
  rig.pty.Type("\x1b[<0;31;14M");
  pc::MouseDriver& mouse = rig.machine.mouse();
  for (int i = 0; i < 100 && mouse.Buttons() != 1; ++i) rig.PollFrame();
  EXPECT_EQ(mouse.Column(), 10);
  EXPECT_EQ(mouse.Row(), 5);
}

TEST(TerminalHost, ResizeRepaintsAtOnce) {
  Rig rig;
  rig.machine.console().WriteLine("x");
  rig.PollFrame();
  rig.pty.Read();
  rig.pty.SetSize(100, 30);
  ::raise(SIGWINCH);            // the pty is not our controlling terminal: send the signal ourselves
  rig.host->Poll(rig.machine);  // no frame wait
  EXPECT_EQ(rig.host->Renderer().Columns(), 100);
  EXPECT_EQ(rig.host->Renderer().Rows(), 30);
  VirtualTerminal terminal(100, 30);
  terminal.Feed(rig.pty.Read());
  EXPECT_EQ(terminal.Clears(), 1);
  EXPECT_EQ(terminal.Row(0), "x");
}

TEST(TerminalHost, TheProgramsOwnChangesGatherIntoFewFramesAndAKeyShowsAtOnce) {
  using namespace std::chrono_literals;
  using Clock = std::chrono::steady_clock;
  Rig rig;
  pc::Console& console = rig.machine.console();
  VirtualTerminal terminal(80, 25);
  rig.PollFrame();
  terminal.Feed(rig.pty.Read());
  // A second without input: the program's changes wait for the next steady frame, and the
  // foreground sleeps in long chunks.
  std::this_thread::sleep_for(1100ms);
  EXPECT_EQ(rig.host->PaceChunk(), 333ms);
  console.WriteLine("one");
  rig.host->WaitForInput(rig.machine, 0ms);  // a frame is due: over a second since the last
  const auto frame = Clock::now();
  terminal.Feed(rig.pty.Read());
  EXPECT_EQ(terminal.Row(0), "one");
  console.WriteLine("two");
  std::this_thread::sleep_for(30ms);  // more than a sixtieth of a second
  rig.host->Poll(rig.machine);
  rig.host->WaitForInput(rig.machine, 0ms);
  const bool quick = Clock::now() - frame < 150ms;  // a stalled machine proves nothing here
  const std::string held = rig.pty.Read();
  if (quick) {
    EXPECT_EQ(held, "");
  }
  std::this_thread::sleep_for(333ms);
  console.WriteLine("three");
  rig.host->WaitForInput(rig.machine, 0ms);
  terminal.Feed(held + rig.pty.Read());
  EXPECT_EQ(terminal.Row(1), "two");
  EXPECT_EQ(terminal.Row(2), "three");

  // A key: the screen the program makes of it goes out at the foreground's next wait.
  rig.pty.Type("a");
  rig.host->WaitForInput(rig.machine, 1000ms);  // ends at the key
  EXPECT_EQ(console.ReadKey(), 'a');
  const auto key = Clock::now();
  EXPECT_EQ(rig.host->PaceChunk(), 50ms);
  console.WriteLine("a");
  rig.host->WaitForInput(rig.machine, 0ms);
  const std::string shown = rig.pty.Read();
  terminal.Feed(shown);
  if (Clock::now() - key < 900ms) {
    EXPECT_EQ(terminal.Row(3), "a");
  }
}

TEST(TerminalHost, ChildProcessGetsTheTerminalAndTheScreenStartsBlankAfter) {
  Pty probe;
  const termios cooked = probe.Settings();
  Rig rig;
  rig.machine.console().WriteLine("before the shell");
  rig.machine.console().Write("Type EXIT to return to ");
  rig.PollFrame();
  rig.pty.Read();

  rig.host->SuspendForChild(rig.machine);
  EXPECT_TRUE(SameSettings(rig.pty.Settings(), cooked));
  const std::string handed = rig.pty.Read();
  const std::size_t leave = handed.rfind("\x1b[?1049l");
  ASSERT_NE(leave, std::string::npos);
  EXPECT_EQ(handed.substr(leave + 8), "before the shell\r\nType EXIT to return to\r\n");
  rig.host->Poll(rig.machine);  // polls while the child runs touch nothing
  rig.pty.Type("typed for the child");
  rig.pty.Read();  // the terminal's own echo, in its own mode

  rig.host->ResumeAfterChild(rig.machine);
  const termios raw = rig.pty.Settings();
  EXPECT_EQ(raw.c_lflag & (ICANON | ECHO), 0u);
  std::uint8_t column = 9, row = 9;
  rig.machine.bios().GetCursorPosition(column, row);
  EXPECT_EQ(column, 0);
  EXPECT_EQ(row, 0);
  const host::TextScreen screen = host::CaptureTextScreen(rig.machine);
  for (int r = 0; r < host::kTextRows; ++r) {
    for (int c = 0; c < host::kTextColumns; ++c) {
      ASSERT_EQ(screen.Character(c, r), ' ');
      ASSERT_EQ(screen.Attribute(c, r), 0x07);
    }
  }
  VirtualTerminal terminal(80, 25);
  terminal.Feed(rig.pty.Read());
  EXPECT_TRUE(terminal.Alternate());
  EXPECT_EQ(terminal.Written().size(), 80u * 25u);   // repainted
  EXPECT_FALSE(rig.machine.console().KeyPressed());  // the child's input is gone
}

TEST(TerminalHost, TerminationSignalsEndTheProgramThroughItsHandler) {
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    Rig rig;
    int seen = 0, calls = 0;
    rig.host->SetTerminationHandler([&](int s) {
      seen = s;
      ++calls;
    });
    EXPECT_FALSE(rig.host->TerminationRequested());
    ::raise(signal);
    EXPECT_TRUE(rig.host->TerminationRequested());
    EXPECT_EQ(rig.host->TerminationSignalNumber(), signal);
    rig.host->Poll(rig.machine);
    rig.host->Poll(rig.machine);
    EXPECT_EQ(seen, signal);
    EXPECT_EQ(calls, 1);
  }
  // Without a handler of the driver's the program ends with 128 + the signal number.
  Rig rig;
  ::raise(SIGTERM);
  try {
    rig.host->Poll(rig.machine);
    ADD_FAILURE() << "the program did not end";
  } catch (const pc::ProgramEnd& end) {
    EXPECT_EQ(end.code, 128 + SIGTERM);
  }
  // After the end the signals have their actions from before again.
  rig.host->Finish(false);
  struct sigaction action {};
  ::sigaction(SIGTERM, nullptr, &action);
  EXPECT_EQ(action.sa_handler, SIG_DFL);
}

TEST(TerminalHost, WithoutATerminalItIsThePlainHost) {
  host::TerminalOptions options;
  options.tty_path = "/nonexistent/tty";
  std::unique_ptr<host::TerminalHost> plain = host::TerminalHost::Create(options);
  EXPECT_FALSE(plain->HasTerminal());
  EXPECT_FALSE(plain->MouseAvailable());
  Pty pty;
  {
    // A second host while one lives is a plain one, and its end leaves the first one's signal
    // handling alone.
    std::unique_ptr<host::TerminalHost> dumb = host::TerminalHost::Create(OptionsFor(pty, "dumb"));
    EXPECT_FALSE(dumb->HasTerminal());
    std::unique_ptr<host::TerminalHost> second = host::TerminalHost::Create(OptionsFor(pty));
    EXPECT_FALSE(second->HasTerminal());
    EXPECT_EQ(pty.Read(), "");
  }
  // The termination signals are handled all the same.
  host::HostFileSystem files;
  pc::Machine machine(FastMachine(), files, pc::DosSetup{}, plain.get());
  int seen = 0;
  plain->SetTerminationHandler([&](int s) { seen = s; });
  ::raise(SIGINT);
  plain->Poll(machine);
  EXPECT_EQ(seen, SIGINT);
  // Without a terminal the screen is still blanked after a child, as with one.
  machine.console().WriteLine("text");
  plain->ResumeAfterChild(machine);
  EXPECT_EQ(host::CaptureTextScreen(machine).Character(0, 0), ' ');
}

// Ends that never come back: each runs in a child process on the pty, and the parent checks
// that the terminal was put back.
enum class Crash { kSegfault, kTerminate, kSecondTermination, kAbort, kLibraryExit };

void RunAndCrash(const std::string& tty_path, Crash crash) {
  host::TerminalOptions options;
  options.tty_path = tty_path;
  options.term = "xterm";
  options.any_standard_handles = true;
  std::unique_ptr<host::TerminalHost> terminal = host::TerminalHost::Create(options);
  host::HostFileSystem files;
  pc::Machine machine(FastMachine(), files, pc::DosSetup{}, terminal.get());
  machine.console().WriteLine("about to end");
  terminal->Poll(machine);
  switch (crash) {
    case Crash::kSegfault: {
      // A store into a read-only page: a real fault, which no sanitizer check stops before.
      void* page = ::mmap(nullptr, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      *static_cast<volatile int*>(page) = 1;
      break;
    }
    case Crash::kTerminate:
      std::set_terminate(std::set_terminate(nullptr));  // whatever is installed stays
      std::terminate();
    case Crash::kSecondTermination:
      ::raise(SIGTERM);
      ::raise(SIGTERM);
      break;
    case Crash::kAbort:
      std::abort();
    case Crash::kLibraryExit:
      std::exit(1);  // as Xlib's default error handler does
  }
  std::this_thread::sleep_for(std::chrono::seconds(5));
  std::_Exit(0);  // not reached when the end works
}

TEST(TerminalHost, CrashesAndASecondTerminationSignalRestoreTheTerminal) {
  for (const Crash crash :
       {Crash::kSegfault, Crash::kTerminate, Crash::kSecondTermination, Crash::kAbort, Crash::kLibraryExit}) {
    Pty pty;
    const termios cooked = pty.Settings();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) RunAndCrash(pty.Path(), crash);
    std::string bytes;
    int status = 0;
    for (;;) {
      bytes += pty.Read();
      if (::waitpid(child, &status, WNOHANG) == child) break;
    }
    bytes += pty.Read();
    SCOPED_TRACE(static_cast<int>(crash));
    EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);  // it did end, not sleep
    if (crash == Crash::kSecondTermination) {
      ASSERT_TRUE(WIFSIGNALED(status));
      EXPECT_EQ(WTERMSIG(status), SIGTERM);
    }
    EXPECT_TRUE(SameSettings(pty.Settings(), cooked));
    VirtualTerminal terminal(80, 25);
    terminal.Feed(bytes);
    EXPECT_FALSE(terminal.Alternate());
    EXPECT_TRUE(terminal.Autowrap());
    EXPECT_TRUE(terminal.CursorVisible());
  }
}

// Every signal whose default action ends the process, sent from outside (kill), leaves the
// terminal as it was, and the process still ends by that signal.
TEST(TerminalHost, EverySignalThatEndsTheProcessRestoresTheTerminalFirst) {
  const int signals[] = {SIGUSR1,
                         SIGUSR2,
                         SIGALRM,
                         SIGVTALRM,
                         SIGPROF,
                         SIGIO,
                         SIGPWR,
                         SIGSTKFLT,
                         SIGTRAP,
                         SIGQUIT,
                         SIGPIPE,
                         SIGXCPU,
                         SIGRTMIN,
                         SIGRTMIN + 5,
                         SIGRTMAX};
  for (const int signal : signals) {
    SCOPED_TRACE(signal);
    Pty pty;
    const termios cooked = pty.Settings();
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      host::TerminalOptions options;
      options.tty_path = pty.Path();
      options.term = "xterm";
      options.any_standard_handles = true;
      std::unique_ptr<host::TerminalHost> terminal = host::TerminalHost::Create(options);
      host::HostFileSystem files;
      pc::Machine machine(FastMachine(), files, pc::DosSetup{}, terminal.get());
      terminal->Poll(machine);
      ::kill(::getpid(), signal);
      std::this_thread::sleep_for(std::chrono::seconds(5));
      std::_Exit(0);  // not reached when the signal ends the process
    }
    std::string bytes;
    int status = 0;
    for (;;) {
      bytes += pty.Read();
      if (::waitpid(child, &status, WNOHANG) == child) break;
    }
    bytes += pty.Read();
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(SameSettings(pty.Settings(), cooked));
    VirtualTerminal terminal(80, 25);
    terminal.Feed(bytes);
    EXPECT_FALSE(terminal.Alternate());
    EXPECT_TRUE(terminal.CursorVisible());
  }
}

// In a forked child: a session of its own whose controlling terminal is the pty, so that the
// host can open it as "/dev/tty", as it does in a real terminal.
void TakeAsControllingTerminal(const Pty& pty) {
  if (::setsid() < 0 || ::ioctl(pty.Slave(), TIOCSCTTY, 0) != 0) std::_Exit(3);
}

// In a forked child: the pty as the controlling terminal, `fd` as the standard handle `target`,
// the host on the terminal and a machine on it, with a banner line on the live screen.
struct LiveScreenInChild {
  LiveScreenInChild(const Pty& pty, int fd, int target)
      : terminal(Open(pty, fd, target)), machine(FastMachine(), files, pc::DosSetup{}, terminal.get()) {
    machine.console().WriteLine("banner line");
    terminal->Poll(machine);
  }
  // DOS standard output, as the VOC report writes it.
  void WriteReport(const char* text) {
    machine.console().AttachToStandardHandles(true);
    machine.console().Write(text);
    machine.console().AttachToStandardHandles(false);
  }
  static std::unique_ptr<host::TerminalHost> Open(const Pty& pty, int fd, int target) {
    TakeAsControllingTerminal(pty);
    ::dup2(fd, target);
    host::TerminalOptions options;
    options.term = "xterm";
    std::unique_ptr<host::TerminalHost> terminal = host::TerminalHost::Create(options);
    if (!terminal->HasTerminal()) std::_Exit(4);
    return terminal;
  }
  std::unique_ptr<host::TerminalHost> terminal;
  host::HostFileSystem files;
  pc::Machine machine;
};

// DOS standard output (the VOC report) on the terminal: the live screen gives way, what it
// showed stays on the normal screen, and the output follows it there, after the alternate
// screen is left, so nothing wipes it. The terminal is reached as /dev/tty and standard output
// is the pty itself, as in a real terminal: their device numbers differ.
TEST(TerminalHost, StandardOutputOnTheTerminalFollowsTheScreenLeft) {
  Pty pty;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    LiveScreenInChild screen(pty, pty.Slave(), STDOUT_FILENO);
    screen.WriteReport("report line\r\n");
    screen.machine.console().WriteLine("error line");
    screen.terminal->Finish(true);
    std::_Exit(0);
  }
  std::string bytes;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) != child) bytes += pty.Read();
  bytes += pty.Read();
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  const std::size_t leave = bytes.rfind("\x1b[?1049l");
  ASSERT_NE(leave, std::string::npos);
  const std::size_t banner = bytes.find("banner line", leave);
  const std::size_t report = bytes.find("report line", leave);
  const std::size_t error = bytes.find("error line", leave);
  ASSERT_NE(report, std::string::npos) << "the report is not on the normal screen";
  EXPECT_LT(banner, report);
  EXPECT_LT(report, error) << "a console line after the report comes after it";
  EXPECT_EQ(bytes.find("\x1b[?1049h", leave), std::string::npos) << "the live screen came back";
}

// Standard output into a pipe or a file (`voxta /? | less`, `voxta x > file`): the terminal is
// not the program's screen. Nothing is written to it and its modes stay; console lines are plain
// lines on standard error, the DOS standard output goes where it was sent.
TEST(TerminalHost, StandardOutputElsewhereLeavesTheTerminalAlone) {
  Pty pty;
  const termios cooked = pty.Settings();
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TakeAsControllingTerminal(pty);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(out[1], STDERR_FILENO);
    ::dup2(pty.Slave(), STDIN_FILENO);
    host::TerminalOptions options;
    options.term = "xterm";
    std::unique_ptr<host::TerminalHost> terminal = host::TerminalHost::Create(options);
    if (terminal->HasTerminal()) std::_Exit(4);
    host::HostFileSystem files;
    pc::Machine machine(FastMachine(), files, pc::DosSetup{}, terminal.get());
    machine.console().WriteLine("banner line");
    machine.console().AttachToStandardHandles(true);
    machine.console().Write("report line \x81\r\n");  // the code page's u with diaeresis
    machine.console().AttachToStandardHandles(false);
    terminal->Poll(machine);
    terminal->Finish(true);
    std::_Exit(0);
  }
  ::close(out[1]);
  int status = 0;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  std::string text(256, '\0');
  const ssize_t got = ::read(out[0], text.data(), text.size());
  ASSERT_GT(got, 0);
  text.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(text, "banner line\nreport line \xc3\xbc\r\n");  // in UTF-8, line end as it was
  EXPECT_EQ(pty.Read(), "");
  EXPECT_TRUE(SameSettings(pty.Settings(), cooked));
  ::close(out[0]);
}

// Standard error on the terminal (ALSA and SDL write there) must not scribble over the screen;
// what was written shows on the normal screen once the live screen is gone.
TEST(TerminalHost, StandardErrorIsKeptOffTheScreenAndShownAfter) {
  Pty pty;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TakeAsControllingTerminal(pty);
    ::dup2(pty.Slave(), STDOUT_FILENO);
    ::dup2(pty.Slave(), STDERR_FILENO);
    host::TerminalOptions options;
    options.term = "xterm";
    std::unique_ptr<host::TerminalHost> terminal = host::TerminalHost::Create(options);
    host::HostFileSystem files;
    pc::Machine machine(FastMachine(), files, pc::DosSetup{}, terminal.get());
    terminal->Poll(machine);
    const std::string_view noise = "sound library noise\n";
    if (::write(STDERR_FILENO, noise.data(), noise.size()) < 0) std::_Exit(2);
    terminal->Poll(machine);
    terminal->Finish(false);
    std::_Exit(0);
  }
  std::string bytes;
  int status = 0;
  while (::waitpid(child, &status, WNOHANG) != child) bytes += pty.Read();
  bytes += pty.Read();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::size_t leave = bytes.rfind("\x1b[?1049l");
  ASSERT_NE(leave, std::string::npos);
  EXPECT_NE(bytes.find("sound library noise\r\n", leave), std::string::npos);
  EXPECT_EQ(bytes.find("sound library"), bytes.find("sound library noise\r\n", leave));  // not before
}

}  // namespace
