// The graphic build's whole program in-process on the fast clock: the screen it draws on each
// adapter (read from the frame kept when the exit chain closed graphics), the oscilloscope's
// columns and heights, and the ends when no driver can be used.
#include <gtest/gtest.h>

#include <string>

#include "driver/program.h"
#include "platform/machine/sound_hardware.h"
#include "unit/machine/machine_fixture.h"

namespace {

constexpr char kProgramPath[] = "C:\\TOOLS\\VOXTAG.EXE";

std::string DriverFile(pc::DriverFamily family) {
  const std::vector<std::uint8_t> image = pc::EncodeDriverImage(family);
  return std::string(image.begin(), image.end());
}

// A run that does not end fails at 30 s of emulated time instead of hanging the suite.
class Watchdog : public pc::HostAudio {
 public:
  std::uint64_t ForegroundMovedTime(std::uint64_t now) override {
    if (now > 30ull * pc::kPitClockHz) throw std::runtime_error("the program did not end");
    return 0;
  }
};

// One run of voxtag with a command tail and machine settings, the sample SONG.RAW in the files.
struct GraphicRun {
  GraphicRun(std::string_view machine_text, const std::string& tail, std::string sample = std::string(30000, '\x80'))
      : pc(pc::ClockMode::kFast, machine_text, pc::DosSetup{" " + tail, kProgramPath, {}}), sound(pc.machine) {
    pc.files.Add("SONG.RAW", std::move(sample));
    pc.machine.host().audio = &watchdog;
  }

  int Run() {
    vox::GraphicProgram program(pc.machine);
    return pc.machine.runtime().Run([&] { program.Main(); }, [](const std::string&) {});
  }
  const pc::KeptFrame& Frame() {
    const std::optional<pc::KeptFrame>& frame = pc.machine.graphics()->LastFrame();
    if (!frame) throw std::logic_error("the program never showed graphics");
    return *frame;
  }
  std::uint32_t Rgb(int x, int y) {
    const pc::KeptFrame& f = Frame();
    return f.palette[f.pixels[static_cast<std::size_t>(y) * f.width + x]];
  }
  // Rows of column x between the status line and the baseline that do not show the
  // background, as "y,y,...".
  std::string ScopeColumn(int x) {
    const int bottom = Frame().height == 480 || Frame().width == 720 ? 184 : 142;
    std::string rows;
    for (int y = 44; y <= bottom; ++y) {
      if (Rgb(x, y) != Rgb(0, 0)) rows += std::to_string(y) + ",";
    }
    return rows;
  }
  std::string TextRow(int row) {
    std::string text;
    const std::uint32_t segment = pc.machine.bios().TextSegment();  // B000h on the Hercules card
    for (int column = 0; column < 80; ++column) {
      text += static_cast<char>(
          pc.machine.memory().Read8(pc::FarAddress{segment, static_cast<std::uint16_t>((row * 80 + column) * 2)}));
    }
    return text;
  }
  std::string Lines() {
    std::string all;
    for (const std::string& line : pc.host.lines) all += line + "\n";
    return all;
  }

  Watchdog watchdog;
  machine_test::TestPc pc;
  pc::SoundHardware sound;
};

constexpr std::uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF, kRed = 0xAA0000, kLightGreen = 0x55FF55,
                        kYellow = 0xFFFF55, kCyan = 0x00AAAA, kBlue = 0x0000AA;

TEST(GraphicProgram, StaticScreenPerAdapter) {
  struct Case {
    const char* machine;
    const char* tail;
    int width, height;
    int bar_y, bar_right;
    std::uint32_t background, bar_played, bar_rest, text;  // text: the memory line's colour
    int scope_first, scope_last;                           // columns that show dots
  };
  for (const Case& c : {
           Case{"video=vga", "SONG.RAW", 640, 480, 290, 630, kRed, kLightGreen, kLightGreen, kYellow, 161, 480},
           Case{"video=vga", "SONG.RAW /O", 640, 480, 290, 630, kRed, kLightGreen, kLightGreen, kYellow, 11, 630},
           Case{"video=ega", "SONG.RAW", 640, 350, 150, 630, kBlack, kBlack, kBlue, kCyan, 161, 480},
           Case{"video=cga", "SONG.RAW", 640, 200, 150, 630, kBlack, kBlack, kWhite, kWhite, 161, 480},
           Case{"video=herc", "SONG.RAW", 720, 348, 290, 710, kBlack, kBlack, kWhite, kWhite, 181, 540},
           Case{"video=herc", "SONG.RAW /O", 720, 348, 290, 710, kBlack, kBlack, kWhite, kWhite, 11, 710},
       }) {
    SCOPED_TRACE(std::string(c.machine) + " " + c.tail);
    // Esc at 0.5 s: after the start-up's calibration (about 0.17 s), and then several sweeps of
    // at most 621 dots of 4 writes of 2 pacing turns (1/20000 s a write).
    GraphicRun run(std::string(c.machine) + " keys=0.5:Esc blaster=none", c.tail);
    run.pc.files.Add("C:\\TOOLS\\CGA.BGI", DriverFile(pc::DriverFamily::kCga));
    ASSERT_EQ(run.Run(), 0) << run.Lines();
    const pc::KeptFrame& frame = run.Frame();
    EXPECT_EQ(frame.width, c.width);
    EXPECT_EQ(frame.height, c.height);
    EXPECT_EQ(run.Rgb(0, 0), c.background);
    // The bar: its played part solid from the left, the rest in the checker fill up to the
    // inclusive bottom-right corner, nothing beside it.
    EXPECT_EQ(run.Rgb(10, c.bar_y), c.bar_played);
    EXPECT_EQ(run.Rgb(11, c.bar_y), c.bar_played);
    EXPECT_EQ(run.Rgb(c.bar_right, c.bar_y + 20), c.bar_rest);
    EXPECT_EQ(run.Rgb(c.bar_right - 1, c.bar_y + 20), c.background);
    EXPECT_EQ(run.Rgb(9, c.bar_y), c.background);
    EXPECT_EQ(run.Rgb(c.bar_right + 1, c.bar_y + 20), c.background);
    EXPECT_EQ(run.Rgb(c.bar_right, c.bar_y + 21), c.background);
    // "MemAvail": the M's left stem at column 31 from row 5 down.
    EXPECT_EQ(run.Rgb(31, 5), c.text);
    // A silent sample (80h) draws its dots at baseline - 128 / divisor.
    const bool small = c.height < 480 && c.width == 640;
    const std::string silence = small ? "98,99," : "118,119,";  // 140 - 128 / 3, 182 - 128 / 2
    EXPECT_EQ(run.ScopeColumn(c.scope_first), silence);
    EXPECT_EQ(run.ScopeColumn(c.scope_last), silence);
    EXPECT_EQ(run.ScopeColumn(c.scope_first - 1), "");
    EXPECT_EQ(run.ScopeColumn(c.scope_last + 1), "");
  }
}

TEST(GraphicProgram, TraceHeightsOfTheExtremeSamples) {
  struct Case {
    const char* machine;
    char sample;
    const char* rows;  // of a scope column, between the status line and the bar
  };
  for (const Case& c : {Case{"video=vga", '\xFF', "55,56,"},
                        Case{"video=vga", '\x00', "182,183,"},
                        Case{"video=ega", '\xFF', "55,56,"},
                        Case{"video=ega", '\x00', "140,141,"}}) {
    SCOPED_TRACE(std::string(c.machine) + " " + std::to_string(static_cast<std::uint8_t>(c.sample)));
    GraphicRun run(std::string(c.machine) + " keys=0.5:Esc blaster=none", "SONG.RAW", std::string(30000, c.sample));
    ASSERT_EQ(run.Run(), 0);
    EXPECT_EQ(run.ScopeColumn(300), c.rows);
  }
}

TEST(GraphicProgram, NoUsableDriverEndsWithItsLine) {
  struct Case {
    const char* machine;
    const char* tail;
    const char* line;
    bool ended = true;  // no line end behind a missing file name
  };
  for (const Case& c : {
           Case{"video=cga", "SONG.RAW", "VOXTANE cannot find BGI graphics driver CGA.BGI"},
           Case{"video=none", "SONG.RAW", "VOXTANE cannot find BGI graphics driver ", false},
           Case{"video=vga", "SONG.RAW /V0,0,BROKEN,2", "VOXTANE cannot find or init BGI graphics driver BROKEN"},
           Case{"video=vga", "SONG.RAW /V0,0,EMPTY,2", "VOXTANE cannot find or init BGI graphics driver EMPTY"},
           Case{"video=herc", "SONG.RAW /V9,2", "VOXTANE cannot find or init BGI graphics driver "},
           Case{"video=vga", "SONG.RAW /V9,7,,x", "VOXTANE cannot find or init BGI graphics driver "},
       }) {
    SCOPED_TRACE(std::string(c.machine) + " " + c.tail);
    GraphicRun run(std::string(c.machine) + " blaster=none", c.tail);
    run.pc.files.Add("BROKEN.BGI", std::string(64, 'x'));
    run.pc.files.Add("EMPTY.BGI", "");
    EXPECT_EQ(run.Run(), 1);
    // The last text row written holds the line, and nothing behind it.
    std::uint8_t column = 0, row = 0;
    run.pc.machine.bios().GetCursorPosition(column, row);
    const std::string line(c.line);
    if (c.ended) --row;
    EXPECT_EQ(run.TextRow(row), line + std::string(80 - line.size(), ' ')) << run.Lines();
    EXPECT_EQ(column, c.ended ? 0u : line.size());
    EXPECT_FALSE(run.pc.machine.graphics() && run.pc.machine.graphics()->LastFrame());  // nothing was shown
  }
}

// A command processor that records what the screen was while it ran.
class RecordingShell : public pc::HostProcesses {
 public:
  pc::DosError Execute(pc::Machine& machine, const std::string&, const std::string&, int& exit_code) override {
    ++runs;
    state = machine.graphics()->State();
    video_mode = machine.bios().VideoMode();
    for (int i = 0; i < 30; ++i)
      first_row += static_cast<char>(machine.memory().Read8(pc::FarAddress{0xB800, static_cast<std::uint16_t>(i * 2)}));
    exit_code = 0;
    return pc::DosError::kNone;
  }
  int runs = 0;
  pc::VideoState state = pc::VideoState::kGraphics;
  int video_mode = -1;
  std::string first_row;
};

TEST(GraphicProgram, ShellLeavesGraphicsAndDrawsTheScreenAgain) {
  GraphicRun run("video=vga keys=0.4:D,0.8:Esc blaster=none", "SONG.RAW");
  RecordingShell shell;
  run.pc.machine.host().processes = &shell;
  ASSERT_EQ(run.Run(), 0) << run.Lines();
  ASSERT_EQ(shell.runs, 1);
  EXPECT_EQ(shell.state, pc::VideoState::kText);
  EXPECT_EQ(shell.video_mode, 3);
  EXPECT_EQ(shell.first_row, "Type EXIT to return to Voxtane");  // on the text screen, cleared by the mode set
  // Back in the same graphics mode with the static screen and the scope drawn anew.
  EXPECT_EQ(run.Frame().height, 480);
  EXPECT_EQ(run.Rgb(0, 0), kRed);
  EXPECT_EQ(run.Rgb(31, 5), kYellow);
  EXPECT_EQ(run.ScopeColumn(161), "118,119,");
}

TEST(GraphicProgram, UserDriverFromTheProgramsDirectory) {
  // The EGA/VGA driver file as a user driver whose detection answers mode 1: 640x350 on a VGA.
  // Its number (11) counts with drivers 8 to 13: red background, the scope at y 55 to 182.
  GraphicRun run("video=vga keys=0.5:Esc blaster=none", "SONG.RAW /V0,0,MYVGA,1");
  run.pc.files.Add("C:\\TOOLS\\MYVGA.BGI", DriverFile(pc::DriverFamily::kEgaVga));
  ASSERT_EQ(run.Run(), 0) << run.Lines();
  EXPECT_EQ(run.Frame().width, 640);
  EXPECT_EQ(run.Frame().height, 350);
  EXPECT_EQ(run.Rgb(0, 0), kRed);
  EXPECT_EQ(run.ScopeColumn(161), "118,119,");
}

}  // namespace
