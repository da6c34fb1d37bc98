// The terminal presenter on a pseudo-terminal: the test plays a terminal that answers the
// queries as a sixel or a kitty terminal (or as one without images) and reads what is drawn.
#include "platform/host/terminal_graphics.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "platform/host/host_file_system.h"
#include "platform/machine/machine.h"
#include "unit/presenters/fake_adapter.h"

namespace {

using host::TerminalGraphics;
using host::TerminalGraphicsMode;
using presenter_test::FakeAdapter;
using Clock = std::chrono::steady_clock;
// How long a wait may take on a loaded machine before it counts as never: only a failing test
// waits this long.
constexpr auto kPatience = std::chrono::seconds(30);

class Pty {
 public:
  Pty(int columns, int rows, int width_px, int height_px) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(slave_, 0);
    termios raw{};
    ::tcgetattr(slave_, &raw);
    ::cfmakeraw(&raw);
    ::tcsetattr(slave_, TCSANOW, &raw);
    winsize size{static_cast<unsigned short>(rows), static_cast<unsigned short>(columns),
                 static_cast<unsigned short>(width_px), static_cast<unsigned short>(height_px)};
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  int Slave() const { return slave_; }
  int Master() const { return master_; }
  // Reads what was written until `done` says it has it, or the patience runs out.
  template <typename Done>
  std::string ReadUntil(Done done) {
    const auto deadline = Clock::now() + kPatience;
    while (!done(seen_) && Clock::now() < deadline) {
      pollfd fd{master_, POLLIN, 0};
      if (::poll(&fd, 1, 20) <= 0) continue;
      char buffer[65536];
      const ssize_t got = ::read(master_, buffer, sizeof buffer);
      if (got > 0) seen_.append(buffer, static_cast<std::size_t>(got));
    }
    return seen_;
  }
  void Forget() { seen_.clear(); }

 private:
  int master_ = -1, slave_ = -1;
  std::string seen_;
};

// Plays the terminal's side of the start: waits for the device attributes query and answers.
std::thread Answer(Pty& pty, std::string answer) {
  return std::thread([&pty, answer] {
    pty.ReadUntil([](const std::string& seen) { return seen.find("\x1b[c") != std::string::npos; });
    ASSERT_EQ(::write(pty.Master(), answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
    pty.Forget();
  });
}

pc::MachineSettings FastMachine() {
  pc::MachineSettings settings;
  settings.clock = pc::ClockMode::kFast;
  settings.memory_bytes = 1 << 20;
  return settings;
}

struct Rig {
  Rig(int columns, int rows, int width_px, int height_px) : pty(columns, rows, width_px, height_px) {}
  std::unique_ptr<TerminalGraphics> Start(std::string answer, TerminalGraphicsMode mode = TerminalGraphicsMode::kAuto) {
    TerminalGraphics::Options options;
    options.mode = mode;
    options.environment = {"TERM=xterm-256color"};
    if (mode != TerminalGraphicsMode::kAuto) return TerminalGraphics::Create(pty.Slave(), options, kPatience);
    std::thread terminal = Answer(pty, std::move(answer));
    auto presenter = TerminalGraphics::Create(pty.Slave(), options, kPatience);
    terminal.join();
    return presenter;
  }
  // Polls until the presenter has written `frames` frames in all.
  void PollUntilFrames(TerminalGraphics& presenter, std::uint64_t frames) {
    const auto deadline = Clock::now() + kPatience;
    while (presenter.FramesWritten() < frames && Clock::now() < deadline) {
      presenter.Poll(machine, adapter);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_GE(presenter.FramesWritten(), frames);
  }

  Pty pty;
  host::HostFileSystem files;
  pc::DosSetup setup;
  pc::Machine machine{FastMachine(), files, setup};
  FakeAdapter adapter{640, 480};
};

bool HasSixelImage(const std::string& seen) {
  const std::size_t start = seen.find("\x1bP");
  return start != std::string::npos && seen.find("\x1b\\", start) != std::string::npos;
}

TEST(TerminalGraphics, SixelTerminalGetsASixelImageOfTheLaidOutSize) {
  Rig rig(100, 31, 1000, 620);  // cells of 10x20 pixels
  auto presenter = rig.Start("\x1b[?62;4;22c");
  ASSERT_TRUE(presenter);
  EXPECT_EQ(presenter->Mode(), TerminalGraphicsMode::kSixel);
  rig.adapter.Fill(10, 290, 629, 310, 10);  // a bar
  rig.PollUntilFrames(*presenter, 1);
  EXPECT_TRUE(presenter->CoversTerminal());
  const std::string seen = rig.pty.ReadUntil(HasSixelImage);
  ASSERT_TRUE(HasSixelImage(seen));
  // The raster attributes name the image's size: 600 rows of 20 pixels are 30 rows, the last
  // row stays free; 4:3 of 600 is 800 pixels, 80 cells.
  std::smatch size;
  ASSERT_TRUE(std::regex_search(seen, size, std::regex("\"1;1;([0-9]+);([0-9]+)")));
  EXPECT_EQ(std::stoi(size[1]), 800);
  EXPECT_EQ(std::stoi(size[2]), 600);

  presenter->Finish();
  const std::string restore = presenter->RestoreBytes();
  EXPECT_EQ(restore.find('\x18'), 0u);  // a cut-off image is cancelled first
}

TEST(TerminalGraphics, KittyTerminalGetsAKittyImageAndItIsDeletedAtTheEnd) {
  Rig rig(100, 31, 1000, 620);
  auto presenter = rig.Start("\x1b_Gi=31;OK\x1b\\\x1b[?62;22c");
  ASSERT_TRUE(presenter);
  EXPECT_EQ(presenter->Mode(), TerminalGraphicsMode::kKitty);
  rig.adapter.Fill(0, 0, 639, 479, 4);
  rig.PollUntilFrames(*presenter, 1);
  const auto has_image = [](const std::string& seen) { return seen.find("\x1b_Ga=T") != std::string::npos; };
  std::string seen = rig.pty.ReadUntil(has_image);
  ASSERT_TRUE(has_image(seen));
  std::smatch size;
  ASSERT_TRUE(std::regex_search(seen, size, std::regex("s=([0-9]+),v=([0-9]+)")));
  EXPECT_EQ(std::stoi(size[1]), 800);
  EXPECT_EQ(std::stoi(size[2]), 600);
  rig.pty.Forget();
  presenter->Finish();
  seen = rig.pty.ReadUntil([](const std::string& s) { return s.find("\x1b_Ga=d,d=A") != std::string::npos; });
  EXPECT_NE(seen.find("\x1b_Ga=d,d=A"), std::string::npos);
  EXPECT_NE(presenter->RestoreBytes().find("\x1b_Ga=d,d=A"), std::string::npos);
}

TEST(TerminalGraphics, SymbolsWriteOnlyTheCellsThatChanged) {
  Rig rig(80, 24, 0, 0);
  auto presenter = rig.Start("\x1b[?62;22c");  // no images
  ASSERT_TRUE(presenter);
  EXPECT_EQ(presenter->Mode(), TerminalGraphicsMode::kSymbols);
  rig.adapter.Fill(0, 0, 639, 479, 4);
  rig.PollUntilFrames(*presenter, 1);
  const std::uint64_t first_frame = presenter->BytesWritten();
  // 64x24 cells, each with its position or colour at most once: the whole picture.
  EXPECT_GT(first_frame, 64u * 24u);

  // A dot inside the second cell of the second row changes that cell alone: the next frame is
  // that cell only (cells are 10x20 pixels of the picture here).
  rig.adapter.Fill(13, 25, 16, 34, 14);
  rig.PollUntilFrames(*presenter, 2);
  const std::uint64_t second_frame = presenter->BytesWritten() - first_frame;
  EXPECT_GT(second_frame, 0u);
  EXPECT_LT(second_frame, 64u);
  const std::string seen = rig.pty.ReadUntil([&](const std::string& s) { return s.size() >= first_frame + second_frame; });
  EXPECT_NE(seen.find("\x1b[2;10H", first_frame), std::string::npos) << "the cell at row 2, column 10";

  // Nothing changed: nothing is written.
  for (int i = 0; i < 20; ++i) presenter->Poll(rig.machine, rig.adapter);
  EXPECT_EQ(presenter->FramesWritten(), 2u);

  // The adapter leaves graphics (a shell): the picture goes and the terminal host draws again.
  rig.adapter.SetState(pc::VideoState::kText);
  presenter->Poll(rig.machine, rig.adapter);
  EXPECT_FALSE(presenter->CoversTerminal());
}

TEST(TerminalGraphics, AFrameThatCannotGoOutMakesTheNextOnesWaitNotQueue) {
  Rig rig(300, 100, 0, 0);  // big frames of symbols
  auto presenter = rig.Start("", TerminalGraphicsMode::kSymbols);
  ASSERT_TRUE(presenter);
  // Nobody reads the terminal: its buffer fills, and polling must neither block nor pile up.
  const auto deadline = Clock::now() + kPatience;
  std::uint8_t colour = 1;
  while (presenter->FramesDropped() < 3 && Clock::now() < deadline) {
    rig.adapter.Fill(0, 0, 639, 479, colour = static_cast<std::uint8_t>(colour % 15 + 1));
    const auto before = Clock::now();
    presenter->Poll(rig.machine, rig.adapter);
    EXPECT_LT(Clock::now() - before, kPatience);  // blocked on the full terminal: forever
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_GE(presenter->FramesDropped(), 3u);
  const std::uint64_t frames = presenter->FramesWritten();
  EXPECT_LT(frames, 10u);
  // Once the terminal reads again, the next frame shows the newest picture. Its colour is one
  // the loop never used: a picture the same as the last one that went out needs no frame.
  rig.adapter.Fill(0, 0, 639, 479, 0);
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop) rig.pty.ReadUntil([&](const std::string&) { return stop.load(); });
  });
  rig.PollUntilFrames(*presenter, frames + 1);
  presenter->Finish();
  stop = true;
  reader.join();
}

}  // namespace
