/*
 * Opens a graphics mode, computes a layout from the adapter and the screen width, and then plots
 * sample bytes as a moving trace while playback runs. The order is OpenGraphics, SetupLayout,
 * DrawStaticScreen, RunOscilloscope, since each step uses what the one before it left in
 * GraphicsDriver, the kernel or Layout. The trace loop also drives RefreshStatus, which compares
 * the transport's state with the remembered values and redraws what changed. DrawStaticScreen
 * resets that memory to match the freshly drawn screen.
 */
#include "display/graphic_screen.h"

#include <algorithm>
#include <vector>

#include "config/fixed_screens.h"
#include "util/text.h"

namespace vox {

namespace {

constexpr pc::FillPattern kSolidFill = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr pc::FillPattern kCheckerFill = {0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55};
constexpr std::size_t kMaxValueText = 60;
constexpr std::uint16_t kPointsPerRefresh = 200;
constexpr std::size_t kScopeHistoryEntries = 1280;  // indexed by x from 1
constexpr std::uint16_t kScopeHistoryStart = 127;
constexpr std::uint16_t kPspEnvironmentSegment = 0x2C;
constexpr int kNoDriverExitCode = 1;

constexpr std::string_view kStatusLabels = "Position:         ,         Ratio:    %,           Speed:         Hz";
constexpr std::string_view kVersionLine = "                 ver. 0.99.04(0.99.01) ";
constexpr std::string_view kHintKeys = "ESC      HOME     PgUp     PgDn      ENTER    <-   ->    DownArrow      D";
constexpr std::string_view kHintActions =
    "Exit  Tape:Home   Back   Foreward  Stop/Play   Speed     Def.Speed   DosShell";

// Items 1, 2 and 4 of /V: decimal digits, anything else counts as 0.
int DecimalItem(std::string_view item) {
  if (item.empty() || !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) return 0;
  // The cast keeps the low 16 bits as a signed number: a parsed 40000 becomes -25536.
  return static_cast<std::int16_t>(ParseNumber(item).value);
}

std::string_view DriverFileFor(int driver) {
  // Hercules is tested first because its BGI number, 7, also lies in the 3 to 10 range below. A
  // number outside all groups gives an empty name, and the error message then goes without one.
  if (driver == pc::kDriverHercules) return "HERC.BGI";
  if (driver >= 3 && driver <= 10) return "EGAVGA.BGI";
  if (driver >= 0 && driver <= 2) return "CGA.BGI";
  return "";
}

}  // namespace

GraphicScreen::GraphicScreen(pc::Machine& machine,
                             DiskDrv& disk,
                             const ParamList& params,
                             const PlayerSettings& player,
                             const Transport& transport,
                             const ProgramState& program,
                             std::uint16_t& pause_step)
    : machine_(machine),
      kernel_(machine.graphics_kernel()),
      disk_(disk),
      params_(params),
      player_(player),
      transport_(transport),
      program_(program),
      pause_step_(pause_step) {}

void GraphicScreen::GraphicScreenInit() {
  saved_exit_ = machine_.runtime().ExitProc();
  // Puts the earlier exit step back first, so the chain can continue with it. GraphicsOpen is
  // tested at exit time, so a start that never reached graphics skips CloseGraph.
  machine_.runtime().ExitProc() = [this] {
    machine_.runtime().ExitProc() = saved_exit_;
    if (GraphicsOpen) kernel_.CloseGraph();  // back to text mode
  };
}

void GraphicScreen::RegisterLinkedDrivers() {
  // The EGA/VGA and Hercules drivers are part of the program; their answers are not needed.
  kernel_.RegisterDriver(pc::EncodeDriverImage(pc::DriverFamily::kEgaVga));
  kernel_.RegisterDriver(pc::EncodeDriverImage(pc::DriverFamily::kHercules));
}

std::string GraphicScreen::ProgramDirectory() {
  pc::Memory& memory = machine_.memory();
  const std::uint16_t segment = memory.Read16(machine_.dos().Psp().PlusOffset(kPspEnvironmentSegment));
  const std::string path = ProgramPathFromEnvironment([&](std::uint16_t offset) {
    return memory.Read8(pc::FarAddress{segment, offset});
  });
  const std::size_t backslash = path.rfind('\\');
  return backslash == std::string::npos ? std::string() : path.substr(0, backslash + 1);
}

void GraphicScreen::OpenGraphics() {
  if (!player_.VideoSwitch.empty()) {
    OpenUserGraphics();
    return;
  }
  int driver = 0, mode = 0;
  kernel_.DetectGraph(driver, mode);
  // Kept apart from the local driver, which is overwritten below: SetupLayout and the error
  // message both need the detected number.
  GraphicsDriver = static_cast<std::int16_t>(driver);
  GraphicsOpen = false;
  std::string directory = ProgramDirectory();
  if (!directory.empty()) directory.pop_back();  // without its backslash

  driver = pc::kDriverDetect;
  kernel_.InitGraph(driver, mode, directory);
  if (kernel_.GraphResult() == pc::kGrOk) {
    GraphicsOpen = true;
    return;
  }
  // InitGraph takes driver by reference and may have changed it, so detection is requested afresh
  // for the second try.
  driver = pc::kDriverDetect;
  kernel_.InitGraph(driver, mode, "");  // the current directory
  if (kernel_.GraphResult() == pc::kGrOk) {
    GraphicsOpen = true;
    return;
  }
  pc::Console& console = machine_.console();
  const std::string_view file = DriverFileFor(GraphicsDriver);
  console.Write("VOXTANE cannot find BGI graphics driver ");
  if (!file.empty()) console.WriteLine(file);
  machine_.runtime().Halt(kNoDriverExitCode);
}

// Item 4 of /V is the answer handed to the kernel when it asks the installed user driver to detect
// its hardware; a missing item answers 0.
int GraphicScreen::UserDriverDetect() { return DecimalItem(NthItem(4, player_.VideoSwitch)); }

void GraphicScreen::OpenUserGraphics() {
  const std::string& items = player_.VideoSwitch;
  // A missing or non-numeric item gives 0, which BGI takes as a request for detection.
  int driver = DecimalItem(NthItem(1, items));
  int mode = DecimalItem(NthItem(2, items));
  std::string name = NthItem(3, items);
  if (!name.empty()) {
    // The current directory is searched before the program's own. The name gets its directory
    // prefix only when the file was found there, and it stays without the extension for
    // InstallUserDriver.
    bool found = disk_.DDFindFirst(name + ".BGI");
    if (!found) {
      const std::string beside_program = ProgramDirectory() + name;
      found = disk_.DDFindFirst(beside_program + ".BGI");
      if (found) name = beside_program;
    }
    if (found) {
      kernel_.InstallUserDriver(name, [this] { return UserDriverDetect(); });
    } else {
      // A driver file that is not found does not end the attempt: InitGraph still runs with the
      // numbers from items 1 and 2.
      name.clear();
    }
  }
  kernel_.InitGraph(driver, mode, "");
  // Read before DetectGraph runs, because detection leaves a result of its own.
  const int result = kernel_.GraphResult();
  int detected = 0, detected_mode = 0;
  kernel_.DetectGraph(detected, detected_mode);
  kernel_.GraphResult();  // detection's own result is not looked at
  // The layout follows the adapter detected, not the driver number given in /V.
  GraphicsDriver = static_cast<std::int16_t>(detected);
  if (result == pc::kGrOk) {
    GraphicsOpen = true;
    return;
  }
  machine_.console().WriteLine("VOXTANE cannot find or init BGI graphics driver " + name);
  machine_.runtime().Halt(kNoDriverExitCode);
}

// Needs an open graphics screen, because the widths come from GetMaxX. With 640 columns the bar is
// 620 wide; the scope is 320 wide from x 160, or 620 wide from x 10 with WideScope.
void GraphicScreen::SetupLayout() {
  last_position_ = last_ratio_ = last_speed_ = last_extent_ = 0;
  const int max_x = kernel_.GetMaxX();
  const bool small = GraphicsDriver >= 1 && GraphicsDriver <= 6;  // the 200- and 350-line adapters
  ScreenLayout& l = Layout;
  l.MemoryLine = {30, 5};
  l.FileName = {30, 20};
  l.StatusY = 35;
  l.LabelsX = 30;
  l.PositionX = 100, l.RatioX = 300, l.SpeedX = 500;
  l.BarX = 10;
  l.BarWidth = static_cast<std::int16_t>(max_x + 1 - 2 * 10);
  l.BarY = small ? 150 : 290;
  l.BarHeight = 20;
  l.CreditLine = {110, 250};
  l.VersionLine = {110, 265};
  l.HintsX = 10;
  // Follows the bar: with BarY 290 the hint lines fall at 320 and 330, with 150 at 180 and 190.
  l.HintsY1 = static_cast<std::int16_t>(l.BarY + l.BarHeight + 10);
  l.HintsY2 = static_cast<std::int16_t>(l.BarY + l.BarHeight + 20);
  l.ScopeWidth = static_cast<std::int16_t>(player_.WideScope ? max_x + 1 - 2 * 10 : (max_x + 1) / 2);
  l.ScopeLeft = static_cast<std::int16_t>((max_x + 1 - l.ScopeWidth) / 2);
  l.ScopeTop = small ? 40 : 55;
  l.ScopeHeight = small ? 100 : 127;
  if (small) {
    l.Colours = {0, 0, 3, 3, 0, 1};
  } else if (GraphicsDriver == pc::kDriverHercules) {
    l.Colours = {0, 0, 1, 1, 0, 1};
  } else if (GraphicsDriver >= 8 && GraphicsDriver <= 13) {
    l.Colours = {4, 4, 10, 14, 10, 10};
  } else {
    l.Colours = {};
  }
  pause_step_ = static_cast<std::uint16_t>(l.ScopeWidth);
}

void GraphicScreen::DrawStaticScreen() {
  const ScreenLayout& l = Layout;
  const ScreenColours& c = l.Colours;
  kernel_.SetBkColor(c.Background);
  kernel_.ClearDevice();

  kernel_.SetColor(c.Fixed);
  const std::int32_t file_size = params_.SoundFileSize;
  kernel_.MoveTo(l.MemoryLine.x, l.MemoryLine.y);
  kernel_.OutText(CutText(
      "MemAvail: " + DecimalText(program_.FreeMemoryAtStart, 6) + " ,FileLen: " + DecimalText(file_size, 6), 60));
  if (program_.FreeMemoryAtStart < file_size) kernel_.OutText("  Cutting!!!");
  kernel_.OutTextXY(l.FileName.x, l.FileName.y, "FileName: " + disk_.DDResolveName(params_.SoundFileName));

  // The screen was just cleared, so there is no old text for ShowValue to paint over.
  position_text_.clear();
  ratio_text_.clear();
  speed_text_.clear();
  kernel_.SetColor(c.Values);
  kernel_.OutTextXY(l.LabelsX, l.StatusY, kStatusLabels);

  kernel_.SetColor(c.Fixed);
  kernel_.OutTextXY(l.CreditLine.x, l.CreditLine.y, "Voxtane, " + std::string(kCreditLine));
  kernel_.OutTextXY(l.VersionLine.x, l.VersionLine.y, kVersionLine);

  kernel_.SetFillPattern(kCheckerFill, c.Rest);
  kernel_.Bar(l.BarX, l.BarY, l.BarX + l.BarWidth, l.BarY + l.BarHeight);

  kernel_.SetColor(c.Fixed);
  kernel_.OutTextXY(l.HintsX, l.HintsY1, kHintKeys);
  kernel_.OutTextXY(l.HintsX, l.HintsY2, kHintActions);
  // Zeros match the blank fields and the bar without a played part. The next RefreshStatus
  // therefore draws every value that is not 0, and a 0 stays undrawn until it changes.
  last_position_ = last_ratio_ = last_speed_ = last_extent_ = 0;
}

void GraphicScreen::ShowValue(std::int32_t value, std::int32_t& last_value, std::string& last_text, int x, int width) {
  if (value == last_value) return;
  const ScreenColours& c = Layout.Colours;
  // Graphics text leaves the pixels between its strokes alone, so the old digits are drawn again
  // in the erase colour before the new ones go on top.
  kernel_.SetColor(c.Erase);
  kernel_.OutTextXY(x, Layout.StatusY, last_text);
  last_text = CutText(DecimalText(value, width), kMaxValueText);
  kernel_.SetColor(c.Values);
  kernel_.OutTextXY(x, Layout.StatusY, last_text);
  last_value = value;
}

void GraphicScreen::RefreshStatus() {
  const std::int32_t length = transport_.state().SoundLength;
  const std::int32_t position = transport_.CurrentPosition();
  const std::int32_t speed = transport_.state().Speed;
  // A sample of length 0 has no ratio: it shows as 0 with an empty bar.
  const double played = length > 0 ? static_cast<double>(position) / length : 0.0;
  // At position 50000 of 200000, played is 0.25: the ratio shows 25, and a bar 620 wide has an
  // extent of 155.
  const auto ratio = static_cast<std::int32_t>(RoundHalfAway(played * 100));
  const auto extent = static_cast<std::int32_t>(RoundHalfAway(played * Layout.BarWidth));

  ShowValue(position, last_position_, position_text_, Layout.PositionX, 9);
  ShowValue(ratio, last_ratio_, ratio_text_, Layout.RatioX, 3);
  ShowValue(speed, last_speed_, speed_text_, Layout.SpeedX, 5);

  if (extent == last_extent_) return;
  const ScreenLayout& l = Layout;
  // Only the strip between the old and the new end is painted: solid when the bar grows, checker
  // when the position moved back.
  if (extent > last_extent_) {
    kernel_.SetFillPattern(kSolidFill, l.Colours.Played);
    kernel_.Bar(l.BarX + last_extent_, l.BarY, l.BarX + extent, l.BarY + l.BarHeight);
  } else {
    kernel_.SetFillPattern(kCheckerFill, l.Colours.Rest);
    kernel_.Bar(l.BarX + extent, l.BarY, l.BarX + last_extent_, l.BarY + l.BarHeight);
  }
  last_extent_ = extent;
}

void GraphicScreen::RunOscilloscope() {
  const ScreenLayout& l = Layout;
  const TransportState& state = transport_.state();
  pc::Memory& memory = machine_.memory();
  ScopeColumn = l.ScopeLeft;
  const int baseline = l.ScopeTop + l.ScopeHeight;
  // Scales a byte to the scope's height. Height 127 gives divisor 2, so 255 rises 127 dots; height
  // 100 gives 2.55, rounded to 3, so 255 rises 85 dots.
  const int divisor = static_cast<int>(RoundHalfAway(255.0 / l.ScopeHeight));
  // Remembers the y of the dot last plotted in each column, so that one dot can be erased without
  // clearing the scope. The extra entry lets x itself be the index, so x must not exceed 1280.
  std::vector<std::uint16_t> history(kScopeHistoryEntries + 1, kScopeHistoryStart);  // [1..1280]

  while (!state.Ended) {
    for (int turn = 0; turn <= l.ScopeWidth; ++turn) {
      // Incremented before use, so a sweep runs from ScopeLeft + 1 to ScopeLeft + ScopeWidth, for
      // example 161 to 480.
      const std::int32_t x = ++ScopeColumn;
      const int old_y = history[static_cast<std::size_t>(x)];
      kernel_.PutPixel(x, old_y, l.Colours.Erase);
      kernel_.PutPixel(x, old_y + 1, l.Colours.Erase);

      // Read again for each dot, so the trace follows the transport as it moves on.
      const pc::FarAddress block = state.BlockAddress;
      // The sum is cut to 16 bits: BlockOffset 65500 with x 161 reads offset 125 of the same
      // segment.
      const auto offset = static_cast<std::uint16_t>(state.BlockOffset + x);  // wraps within the block
      const std::uint8_t sample = memory.Read8(pc::FarAddress{block.segment, offset});
      const int y = baseline - sample / divisor;
      history[static_cast<std::size_t>(x)] = static_cast<std::uint16_t>(y);
      kernel_.PutPixel(x, y, l.Colours.Values);
      kernel_.PutPixel(x, y + 1, l.Colours.Values);

      // The next increment starts a new sweep at the left edge; the sweep depends on ScopeColumn,
      // not on turn.
      if (x >= l.ScopeLeft + l.ScopeWidth) ScopeColumn = l.ScopeLeft;
      // The dot counts and its refresh runs before the test: the end that came during this
      // dot's pixel writes (Esc, the last repetition) still gets the refresh that was due.
      if (++points_ == kPointsPerRefresh) {
        points_ = 0;
        RefreshStatus();
      }
      if (state.Ended) return;
    }
  }
}

void GraphicScreen::LeaveGraphics() { kernel_.RestoreCrtMode(); }

// Setting the mode clears the screen, so the fixed screen has to be drawn again afterwards.
void GraphicScreen::EnterGraphics() { kernel_.SetGraphMode(kernel_.GetGraphMode()); }

}  // namespace vox
