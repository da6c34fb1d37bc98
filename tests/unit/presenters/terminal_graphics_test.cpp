// The terminal presenter on a pseudo-terminal: the test plays a terminal that answers the
// queries as a sixel or a kitty terminal (or as one without images) and reads what is drawn.
#include "platform/host/media/terminal_graphics.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/files/host_file_system.h"
#include "platform/machine/graphics/graphics_kernel.h"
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
    winsize size{static_cast<unsigned short>(rows),
                 static_cast<unsigned short>(columns),
                 static_cast<unsigned short>(width_px),
                 static_cast<unsigned short>(height_px)};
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
std::thread Answer(Pty& pty, const std::string& answer) {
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
  std::unique_ptr<TerminalGraphics> Start(const std::string& answer,
                                          TerminalGraphicsMode mode = TerminalGraphicsMode::kAuto) {
    TerminalGraphics::Options options;
    options.mode = mode;
    options.environment = {"TERM=xterm-256color"};
    if (mode != TerminalGraphicsMode::kAuto) return TerminalGraphics::Create(pty.Slave(), options, kPatience);
    std::thread terminal = Answer(pty, answer);
    auto presenter = TerminalGraphics::Create(pty.Slave(), options, kPatience);
    terminal.join();
    return presenter;
  }
  // Polls until the presenter has written `frames` frames in all.
  void PollUntilFrames(TerminalGraphics& presenter, std::uint64_t frames) {
    const auto deadline = Clock::now() + kPatience;
    while (presenter.FramesWritten() < frames && Clock::now() < deadline) {
      presenter.Poll(machine.keyboard(), adapter);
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

TEST(TerminalGraphics, SixelImageIsNoLargerThanTheTerminalTakes) {
  Rig rig(100, 31, 1000, 620);
  auto presenter = rig.Start("\x1b[?2;0;600;400S\x1b[?62;4;22c");  // images of 600x400 at most
  ASSERT_TRUE(presenter);
  rig.adapter.Fill(10, 290, 629, 310, 10);
  rig.PollUntilFrames(*presenter, 1);
  const std::string seen = rig.pty.ReadUntil(HasSixelImage);
  std::smatch size;
  ASSERT_TRUE(std::regex_search(seen, size, std::regex("\"1;1;([0-9]+);([0-9]+)")));
  EXPECT_EQ(std::stoi(size[1]), 530);  // 4:3 of 400 is 533, in whole cells of 10
  EXPECT_LE(std::stoi(size[2]), 400);  // 20 rows of 20, in whole sixel rows of 6 pixels
  EXPECT_GT(std::stoi(size[2]), 400 - 6);
}

// The sixel images in `stream` (each after the cursor position that places it) painted onto a
// terminal of `columns` x `rows` cells of `cell_width` x `cell_height` pixels, as 0xRRGGBB
// (or kUnpainted). Enough of the format for libchafa's images: colour registers in
// RGB percent, repeats, carriage returns and new sixel rows.
constexpr std::uint32_t kUnpainted = 0xFFFFFFFF;
struct Painted {
  int width = 0, height = 0, images = 0;
  std::vector<std::uint32_t> pixels;
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
Painted PaintSixels(const std::string& stream, int columns, int rows, int cell_width, int cell_height) {
  Painted painted;
  painted.width = columns * cell_width, painted.height = rows * cell_height;
  painted.pixels.assign(static_cast<std::size_t>(painted.width * painted.height), kUnpainted);
  for (std::size_t at = stream.find("\x1bP"); at != std::string::npos; at = stream.find("\x1bP", at + 1)) {
    const std::size_t start = stream.find('q', at), end = stream.find("\x1b\\", at);
    const std::size_t cursor = stream.rfind("\x1b[", at);
    int row = 1, column = 1;
    if (start == std::string::npos || end == std::string::npos || cursor == std::string::npos ||
        std::sscanf(stream.c_str() + cursor, "\x1b[%d;%dH", &row, &column) != 2)
      continue;
    const int left = (column - 1) * cell_width, top = (row - 1) * cell_height;
    const std::string data = stream.substr(start + 1, end - start - 1);
    std::map<int, std::uint32_t> registers;
    std::uint32_t colour = 0;
    int x = 0, band = 0, width = painted.width, height = painted.height;
    const auto number = [&](std::size_t& i) {
      int value = 0;
      while (i < data.size() && std::isdigit(static_cast<unsigned char>(data[i])))
        value = value * 10 + (data[i++] - '0');
      return value;
    };
    for (std::size_t i = 0; i < data.size();) {
      const char c = data[i++];
      if (c == '"') {  // raster attributes: aspect, aspect, width, height
        number(i), ++i, number(i), ++i;
        width = number(i), ++i, height = number(i);
      } else if (c == '#') {
        const int index = number(i);
        if (i < data.size() && data[i] == ';') {
          std::array<int, 4> p{};
          for (int& value : p) ++i, value = number(i);
          const auto level = [](int percent) { return static_cast<std::uint32_t>((percent * 255 + 50) / 100); };
          registers[index] = level(p[1]) << 16 | level(p[2]) << 8 | level(p[3]);
        } else {
          colour = registers[index];
        }
      } else if (c == '$') {
        x = 0;
      } else if (c == '-') {
        x = 0, ++band;
      } else if (c == '!' || (c >= '?' && c <= '~')) {
        const int repeat = c == '!' ? number(i) : 1;
        const int bits = (c == '!' ? data[i++] : c) - '?';
        for (int n = 0; n < repeat; ++n, ++x) {
          for (int bit = 0; bit < 6; ++bit) {
            const int y = band * 6 + bit;
            if ((bits >> bit & 1) == 0 || x >= width || y >= height) continue;
            if (left + x < painted.width && top + y < painted.height)
              painted.pixels[static_cast<std::size_t>((top + y) * painted.width + left + x)] = colour;
          }
        }
      }
    }
    ++painted.images;
  }
  return painted;
}

TEST(TerminalGraphics, SixelBandsRepaintTheChangedCellsInPlaceWithoutSeams) {
  // 80x24 cells of 10x20 pixels: the picture is 61x23 cells, 460 pixel rows, which is no whole
  // number of sixels.
  Rig rig(80, 24, 800, 480);
  auto presenter = rig.Start("\x1b[?62;4;22c");
  ASSERT_TRUE(presenter);
  rig.adapter.Fill(0, 0, 639, 479, 1);
  rig.adapter.Fill(0, 240, 639, 240, 14);  // a line one pixel high, across the picture
  rig.PollUntilFrames(*presenter, 1);
  const auto images = [](std::size_t count) {
    return [count](const std::string& seen) {
      std::size_t found = 0;
      for (std::size_t at = seen.find("\x1bP"); at != std::string::npos; at = seen.find("\x1bP", at + 1))
        found += seen.find("\x1b\\", at) != std::string::npos;
      return found >= count;
    };
  };
  ASSERT_TRUE(images(1)(rig.pty.ReadUntil(images(1))));

  // A short piece of the line moves down ten rows: the next frame repaints only the cells there.
  rig.adapter.Fill(100, 240, 139, 240, 1);
  rig.adapter.Fill(100, 250, 139, 250, 14);
  rig.PollUntilFrames(*presenter, 2);
  const std::string seen = rig.pty.ReadUntil(images(2));
  const Painted shown = PaintSixels(seen, 80, 24, 10, 20);
  ASSERT_EQ(shown.images, 2);
  std::smatch band;
  ASSERT_TRUE(std::regex_search(seen.cbegin() + static_cast<std::ptrdiff_t>(seen.rfind("\x1bP")),
                                seen.cend(),
                                band,
                                std::regex("\"1;1;([0-9]+);([0-9]+)")));
  EXPECT_LT(std::stoi(band[1]), 100) << "the band holds the changed columns, not the picture's 610 pixels";
  EXPECT_LT(std::stoi(band[2]), 100);

  // What the terminal shows is what one whole image of the new picture shows, pixel for pixel.
  const Painted whole = PaintSixels(presenter->RenderForTest(rig.adapter, {80, 24, 10, 20}), 80, 24, 10, 20);
  ASSERT_EQ(whole.images, 1);
  int differing = 0;
  for (int y = 0; y < whole.height; ++y)
    for (int x = 0; x < whole.width; ++x) differing += shown.At(x, y) != whole.At(x, y);
  EXPECT_EQ(differing, 0);
  // Unscaled, the line stays one pixel row high, the moved piece below the rest.
  const auto line_rows = [&](int x) {
    std::vector<int> rows;
    for (int y = 0; y < whole.height; ++y)
      if (whole.At(x, y) != whole.At(x, 0) && whole.At(x, y) != kUnpainted) rows.push_back(y);
    return rows;
  };
  const std::vector<int> still = line_rows(90 + 20), moved = line_rows(90 + 110);  // the picture starts at cell 9
  ASSERT_EQ(still.size(), 1u);
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_GT(moved[0], still[0]);
}

// What cells of `columns` x `rows` show after `stream`: each cell's character and its colours
// (a space's foreground left out: it shows none). Enough for the symbols this presenter writes.
std::vector<std::string> PaintCells(const std::string& stream, int columns, int rows) {
  std::vector<std::string> cells(static_cast<std::size_t>(columns * rows));
  std::string foreground, background;
  int row = 0, column = 0;
  for (std::size_t i = 0; i < stream.size();) {
    if (stream.compare(i, 2, "\x1b[") == 0) {
      const std::size_t end = stream.find_first_of("HmJl", i + 2);
      if (end == std::string::npos) break;
      const std::string parameters = stream.substr(i + 2, end - i - 2);
      if (stream[end] == 'H') {
        std::sscanf(parameters.c_str(), "%d;%d", &row, &column);
        --row, --column;
      } else if (stream[end] == 'm') {
        // 38;5;N / 48;5;N / 38;2;R;G;B / 39 / 49 / 0, as the presenter writes them
        std::vector<std::string> codes;
        std::stringstream split(parameters);
        for (std::string code; std::getline(split, code, ';');) codes.push_back(code);
        for (std::size_t at = 0; at < codes.size(); ++at) {
          if ((codes[at] == "38" || codes[at] == "48") && at + 1 < codes.size()) {
            const std::size_t count = codes[at + 1] == "2" ? 4 : 2;
            std::string colour;
            for (std::size_t n = 1; n <= count && at + n < codes.size(); ++n) colour += codes[at + n] + ";";
            (codes[at] == "38" ? foreground : background) = colour;
            at += count;
          } else if (codes[at] == "39") {
            foreground = "default";
          } else if (codes[at] == "49") {
            background = "default";
          } else if (codes[at] == "0") {
            foreground = background = "default";
          }
        }
      }
      i = end + 1;
      continue;
    }
    std::size_t length = 1;
    const auto lead = static_cast<unsigned char>(stream[i]);
    if (lead >= 0xF0)
      length = 4;
    else if (lead >= 0xE0)
      length = 3;
    else if (lead >= 0xC0)
      length = 2;
    const std::string symbol = stream.substr(i, length);
    i += length;
    if (row < 0 || row >= rows || column < 0 || column >= columns) continue;
    std::string& cell = cells[static_cast<std::size_t>(row * columns + column)];
    cell = symbol;
    cell += '|';
    if (symbol != " ") cell += foreground;
    cell += '|';
    cell += background;
    ++column;
  }
  return cells;
}

TEST(TerminalGraphics, SymbolFramesInTurnShowWhatOneWholeFrameShows) {
  Rig rig(80, 24, 0, 0);
  auto presenter = rig.Start("", TerminalGraphicsMode::kSymbols);
  ASSERT_TRUE(presenter);
  // A sweeping trace over a filled background, a bar that grows and a block that comes and
  // goes: cells change, and cells come back to pixels they had before.
  rig.adapter.Fill(0, 0, 639, 479, 4);
  std::uint64_t frames = 0;
  for (int step = 0; step < 12; ++step) {
    for (int x = step * 40; x < step * 40 + 40; ++x) {
      const int y = 200 + static_cast<int>(80 * std::sin(x * 0.05 + step));
      rig.adapter.Fill(x, 100, x, 300, 4);
      rig.adapter.Fill(x, y, x + 1, y + 1, 10);
    }
    rig.adapter.Fill(10, 400, 10 + step * 50, 420, 14);
    rig.adapter.Fill(300, 20, 339, 35, step % 2 ? 15 : 4);
    rig.PollUntilFrames(*presenter, ++frames);
  }
  const std::uint64_t bytes = presenter->BytesWritten();
  const std::string seen = rig.pty.ReadUntil([&](const std::string& s) { return s.size() >= bytes; });
  const std::vector<std::string> shown = PaintCells(seen, 80, 24);
  const std::vector<std::string> whole = PaintCells(presenter->RenderForTest(rig.adapter, {80, 24, 0, 0}), 80, 24);
  int differing = 0, painted = 0;
  for (std::size_t i = 0; i < whole.size(); ++i) differing += shown[i] != whole[i], painted += !whole[i].empty();
  EXPECT_EQ(differing, 0);
  EXPECT_EQ(painted, 64 * 24);  // the picture's cells
}

TEST(TerminalGraphics, SymbolsShowTheScreensTextAsCharactersAndKeepLoneDots) {
  // The machine's own adapter, drawn through its kernel: text, a bar and dots of a trace.
  Rig rig(80, 24, 0, 0);
  pc::GraphicsKernel& kernel = rig.machine.graphics_kernel();
  kernel.RegisterDriver(pc::EncodeDriverImage(pc::DriverFamily::kEgaVga));
  int driver = pc::kDriverDetect, mode = 0;
  kernel.InitGraph(driver, mode, "");
  kernel.SetBkColor(4);
  kernel.ClearDevice();
  kernel.SetColor(14);
  kernel.OutTextXY(30, 5, "MemAvail: 123");
  kernel.OutTextXY(10, 320, "ESC      HOME");
  kernel.SetFillPattern({0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}, 10);
  kernel.Bar(10, 290, 629, 310);
  for (int x = 161; x <= 480; x += 40) kernel.PutPixel(x, 100 + x % 7, 10), kernel.PutPixel(x, 101 + x % 7, 10);
  pc::GraphicsCard& card = *rig.machine.graphics();
  const auto cells_of = [&](bool text) {
    TerminalGraphics::Options options;
    options.mode = TerminalGraphicsMode::kSymbols;
    options.environment = {"TERM=xterm-256color"};
    options.text = text;
    auto presenter = TerminalGraphics::Create(rig.pty.Slave(), options, kPatience);
    return PaintCells(presenter->RenderForTest(card, {80, 24, 0, 0}), 80, 24);
  };
  const std::vector<std::string> with_text = cells_of(true), without = cells_of(false);
  const auto row_text = [&](int row) {
    std::string text;
    for (int column = 8; column < 72; ++column) {
      const std::string& cell = with_text[static_cast<std::size_t>(row * 80 + column)];
      text += cell.substr(0, cell.find('|'));
    }
    return text.erase(text.find_last_not_of(' ') + 1);
  };
  EXPECT_EQ(row_text(0), "   MemAvail: 123");
  EXPECT_EQ(row_text(16), " ESC    HOME");
  // Yellow (256-colour 227) on the red of the background cells beside it.
  const std::string& m = with_text[static_cast<std::size_t>(0 * 80 + 8 + 3)];
  const std::string& blank = with_text[static_cast<std::size_t>(0 * 80 + 8 + 40)];
  EXPECT_EQ(m.substr(0, 2), "M|");
  EXPECT_EQ(m.substr(m.rfind('|')), blank.substr(blank.rfind('|')));
  EXPECT_EQ(m.substr(2, m.rfind('|') - 2), "5;227;");
  // The rest of the picture is what symbols alone show: the rows without text are the same.
  int differing = 0;
  for (int row = 0; row < 24; ++row) {
    if (row == 0 || row == 15 || row == 16) continue;  // the text's rows, and the one beside the hints
    for (int column = 0; column < 80; ++column)
      differing += with_text[static_cast<std::size_t>(row * 80 + column)] !=
                   without[static_cast<std::size_t>(row * 80 + column)];
  }
  EXPECT_EQ(differing, 0);
  // Each dot of the trace shows, in its colour.
  for (int x = 161; x <= 480; x += 40) {
    const std::string& cell = with_text[static_cast<std::size_t>(5 * 80 + 8 + x / 10)];
    EXPECT_NE(cell.substr(0, cell.find('|')), " ") << "the dot at x " << x;
  }
}

TEST(TerminalGraphics, AHugeTerminalGetsThePictureAtTheCappedSize) {
  // A terminal that says 65535x65535 pixels in 2x3 cells, and one of 10000x10000 cells: each
  // frame goes out at once, no larger than the raster's cap, centred.
  {
    Rig rig(2, 3, 65535, 65535);
    auto presenter = rig.Start("\x1b[?62;4;22c");
    ASSERT_TRUE(presenter);
    rig.adapter.Fill(0, 0, 639, 479, 4);
    rig.PollUntilFrames(*presenter, 1);
    const std::string seen = rig.pty.ReadUntil(HasSixelImage);
    std::smatch size;
    ASSERT_TRUE(std::regex_search(seen, size, std::regex("\"1;1;([0-9]+);([0-9]+)")));
    EXPECT_LE(std::stoi(size[1]) * std::stoi(size[2]), 1920 * 1440);
  }
  Rig rig(10000, 10000, 0, 0);
  auto presenter = rig.Start("", TerminalGraphicsMode::kSymbols);
  ASSERT_TRUE(presenter);
  rig.adapter.Fill(0, 0, 639, 479, 4);
  rig.PollUntilFrames(*presenter, 1);
  const std::uint64_t bytes = presenter->BytesWritten();
  EXPECT_LT(bytes, 4u << 20);  // 240x90 cells of symbols, not 13333x10000
  const std::string seen = rig.pty.ReadUntil([&](const std::string& s) { return s.size() >= bytes; });
  EXPECT_NE(seen.find("\x1b[4956;4881H"), std::string::npos) << "the picture's first cell, centred";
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
  const std::string seen =
      rig.pty.ReadUntil([&](const std::string& s) { return s.size() >= first_frame + second_frame; });
  EXPECT_NE(seen.find("\x1b[2;10H", first_frame), std::string::npos) << "the cell at row 2, column 10";

  // Nothing changed: nothing is written.
  for (int i = 0; i < 20; ++i) presenter->Poll(rig.machine.keyboard(), rig.adapter);
  EXPECT_EQ(presenter->FramesWritten(), 2u);

  // The adapter leaves graphics (a shell): the picture goes and the terminal host draws again.
  rig.adapter.SetState(pc::VideoState::kText);
  presenter->Poll(rig.machine.keyboard(), rig.adapter);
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
    presenter->Poll(rig.machine.keyboard(), rig.adapter);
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
