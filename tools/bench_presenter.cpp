// What a presenter costs: a sweeping oscilloscope trace (two-pixel dots over a 320-column
// scope, about 20000 pixel writes a second, as the graphic build draws) on a 640x480 picture,
// shown in a window or in this terminal for some seconds. Prints the frames, bytes and CPU.
// The foreground draws in bursts, as the machine paces it (50 ms of emulated work at a time by
// default; BURST_MS 1 draws nearly continuously).
//   bench_presenter window|sixel|kitty|iterm|symbols|terminal SECONDS [BURST_MS]
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/files/host_file_system.h"
#include "platform/host/media/sdl_window.h"
#include "platform/host/media/terminal_graphics.h"
#include "platform/machine/graphics/graphics_driver.h"
#include "platform/machine/machine.h"

namespace {

// Times a presenter on a synthetic moving picture and prints its throughput and CPU use. The main
// loop draws the dots due by the wall clock, hands the adapter to the presenter's Poll and sleeps
// 8 ms, until the time is up. The adapter holds one palette index per pixel and a single span of
// changed rows, which each write widens and TakeChangedRows empties, so dots drawn between two
// takes merge into one span. The counters are read while the presenter still exists, before it is
// finished and freed.
class SweepAdapter : public pc::GraphicsAdapter {
 public:
  SweepAdapter() : pixels_(640 * 480, 4) {
    palette_ = pc::kEgaColours;
    history_.fill(127);
    // Marks all 480 rows, so the first take covers the whole background and not just the trace.
    Mark(0, 479);
  }
  pc::VideoState State() const override { return pc::VideoState::kGraphics; }
  pc::FrameView Frame() const override {
    pc::FrameView frame;
    frame.width = 640;
    frame.height = 480;
    frame.pixels = pixels_;
    frame.palette = palette_;
    return frame;
  }
  // Hands over the inclusive row span and resets it to empty (first 1, last 0); a second call with
  // no drawing between returns false and leaves the arguments alone.
  bool TakeChangedRows(int& first, int& last) override {
    if (first_ > last_) return false;
    first = first_, last = last_;
    first_ = 1, last_ = 0;
    return true;
  }
  // One dot of the trace: the old one erased, the new one drawn (four pixel writes).
  void Dot() {
    // Columns run from 161 to 480 and wrap, 320 in all.
    column_ = column_ >= 480 ? 161 : column_ + 1;
    phase_ += 0.05;
    // The sine product lies within -1..1, so the offset is 6 to 120 and y stays in rows 62 to 176;
    // the slower sine varies the height.
    const int y = 182 - static_cast<int>(127 * (0.5 + 0.45 * std::sin(phase_) * std::sin(phase_ / 37)));
    const int old = history_[static_cast<std::size_t>(column_)];
    // Erase before drawing: where the old and new dots overlap, the reverse order would wipe part
    // of the new one.
    Set(column_, old, 4), Set(column_, old + 1, 4);
    Set(column_, y, 10), Set(column_, y + 1, 10);
    history_[static_cast<std::size_t>(column_)] = y;
  }

 private:
  // There is no bounds check, so callers must keep x below 640 and y below 480.
  void Set(int x, int y, std::uint8_t colour) {
    pixels_[static_cast<std::size_t>(y * 640 + x)] = colour;
    Mark(y, y);
  }
  void Mark(int first, int last) {
    // An empty span takes the new first row outright; its last of 0 can't win over a real row in
    // the max below.
    first_ = first_ > last_ ? first : std::min(first_, first);
    last_ = std::max(last_, last);
  }
  std::vector<std::uint8_t> pixels_;
  std::array<std::uint32_t, 16> palette_{};
  std::array<int, 640> history_{};
  int column_ = 161;
  double phase_ = 0;
  int first_ = 1, last_ = 0;
};

// User plus system time of the whole process, so threads a presenter runs count too, but not the
// terminal emulator's own work.
double CpuSeconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s window|sixel|kitty|iterm|symbols|terminal SECONDS\n", argv[0]);
    return 2;
  }
  const std::string kind = argv[1];
  const double seconds = std::atof(argv[2]);
  const double burst = (argc > 3 ? std::atof(argv[3]) : 50.0) / 1000;
  pc::MachineSettings settings;
  settings.memory_bytes = 1 << 20;
  host::HostFileSystem files;
  pc::Machine machine(settings, files, pc::DosSetup{});
  SweepAdapter adapter;

  std::unique_ptr<host::GraphicsPresenter> presenter;
  // Non-owning views of the presenter, exactly one of them set, for the counters read through the
  // concrete type; both dangle after the reset.
  host::TerminalGraphics* terminal = nullptr;
  host::SdlWindow* window = nullptr;
  int tty = -1;
  if (kind == "window") {
    std::string why;
    auto opened = host::SdlWindow::Open("bench_presenter", &why);
    if (!opened) {
      std::fprintf(stderr, "no window: %s\n", why.c_str());
      return 77;
    }
    // Taken before the move, which leaves opened empty.
    window = opened.get();
    presenter = std::move(opened);
  } else {
    tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (tty < 0) {
      std::fprintf(stderr, "no terminal\n");
      return 77;
    }
    host::TerminalGraphics::Options options;
    // Any other word, "terminal" included, selects kAuto; the report prints the mode the presenter
    // returns.
    options.mode = kind == "sixel"     ? pc::TerminalGraphicsMode::kSixel
                   : kind == "kitty"   ? pc::TerminalGraphicsMode::kKitty
                   : kind == "iterm"   ? pc::TerminalGraphicsMode::kIterm
                   : kind == "symbols" ? pc::TerminalGraphicsMode::kSymbols
                                       : pc::TerminalGraphicsMode::kAuto;
    for (char** entry = environ; *entry; ++entry) options.environment.emplace_back(*entry);
    auto created = host::TerminalGraphics::Create(tty, options, std::chrono::milliseconds(300));
    if (!created) return 1;
    terminal = created.get();
    presenter = std::move(created);
  }

  // The foreground: about 20000 pixel writes a second, the presenter polled every 8 ms as the
  // terminal host does while the foreground waits.
  const double cpu_start = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t dots = 0;
  for (auto now = start; std::chrono::duration<double>(now - start).count() < seconds;
       now = std::chrono::steady_clock::now()) {
    // Time is rounded down to whole bursts: at 0.12 s with 50 ms bursts it gives 0.10 s, so 500
    // dots are due. At four writes a dot, 5000 dots make the 20000 writes a second, and a slow
    // poll is caught up on the next pass.
    const double elapsed = std::floor(std::chrono::duration<double>(now - start).count() / burst) * burst;
    while (dots < static_cast<std::uint64_t>(elapsed * 5000)) adapter.Dot(), ++dots;
    presenter->Poll(machine.keyboard(), adapter);
    std::this_thread::sleep_for(std::chrono::milliseconds(8));
  }
  // Both clocks stop before Finish, keeping shutdown out of the figures.
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_start;
  std::string mode = window ? "window" : host::TerminalGraphicsModeName(terminal->Mode());
  const std::uint64_t frames = window ? window->FramesPresented() : terminal->FramesWritten();
  const std::uint64_t bytes = terminal ? terminal->BytesWritten() : 0;
  const std::uint64_t dropped = terminal ? terminal->FramesDropped() : 0;
  // The terminal presenter was created on tty, so it is finished and destroyed before the
  // descriptor closes.
  presenter->Finish();
  presenter.reset();
  if (tty >= 0) ::close(tty);
  std::fprintf(stderr,
               "%s: %.1f s, %.1f frames/s, %llu dropped, %.0f bytes/s, %.0f sweeps/s, CPU %.2f %% of a core\n",
               mode.c_str(),
               wall,
               static_cast<double>(frames) / wall,
               static_cast<unsigned long long>(dropped),
               static_cast<double>(bytes) / wall,
               static_cast<double>(dots) / 320.0 / wall,
               100 * cpu / wall);
  return 0;
}
