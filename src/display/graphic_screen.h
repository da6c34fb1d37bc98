#pragma once
// The graphic build's display: opens the graphics screen through the graphics kernel (linked
// drivers, driver files, a user driver named by /V), lays the screen out and colours it by the
// adapter found, draws the fixed screen, and runs the oscilloscope of the bytes just ahead of
// the play position, refreshing the numbers and the bar every 200 dots.
#include <array>
#include <cstdint>
#include <string>

#include "config/param_list.h"
#include "config/program_state.h"
#include "config/settings.h"
#include "engine/transport.h"
#include "platform/machine/graphics/graphics_kernel.h"
#include "platform/machine/runtime.h"
#include "samples/disk_drv.h"

namespace pc {
class Machine;
}

namespace vox {

struct ScreenPoint {
  std::int16_t x = 0, y = 0;
};

// Kernel colour numbers of each role; all 0 for a driver outside the three groups.
struct ScreenColours {
  std::uint8_t Background = 0;
  std::uint8_t Erase = 0;   // over old values and dots
  std::uint8_t Values = 0;  // values, status labels and the trace
  std::uint8_t Fixed = 0;   // memory line, file name, credit, version, key hints
  std::uint8_t Played = 0;  // the bar's played part, solid
  std::uint8_t Rest = 0;    // the bar's rest, checker
};

struct ScreenLayout {
  ScreenPoint MemoryLine;
  ScreenPoint FileName;
  std::int16_t StatusY = 0;
  std::int16_t LabelsX = 0;
  std::int16_t PositionX = 0, RatioX = 0, SpeedX = 0;
  std::int16_t BarX = 0, BarY = 0, BarWidth = 0, BarHeight = 0;
  ScreenPoint CreditLine;
  ScreenPoint VersionLine;
  std::int16_t HintsX = 0, HintsY1 = 0, HintsY2 = 0;
  std::int16_t ScopeWidth = 0, ScopeLeft = 0, ScopeTop = 0, ScopeHeight = 0;
  ScreenColours Colours;
};

class GraphicScreen {
 public:
  // Of the main flow's state, FreeMemoryAtStart is read at each DrawStaticScreen;
  // `pause_step` is the keyboard module's, set by SetupLayout.
  GraphicScreen(pc::Machine& machine,
                DiskDrv& disk,
                const ParamList& params,
                const PlayerSettings& player,
                const Transport& transport,
                const ProgramState& program,
                std::uint16_t& pause_step);
  GraphicScreen(const GraphicScreen&) = delete;
  GraphicScreen& operator=(const GraphicScreen&) = delete;

  // The display's initialiser: its exit step closes the graphics screen when it is open.
  void GraphicScreenInit();
  void RegisterLinkedDrivers();
  void OpenGraphics();
  void OpenUserGraphics();
  int UserDriverDetect();
  void SetupLayout();
  void DrawStaticScreen();
  void RefreshStatus();
  void RunOscilloscope();

  // Around a DOS shell: the text mode that was active before graphics, and back.
  void LeaveGraphics();
  void EnterGraphics();

  std::int16_t GraphicsDriver = 0;
  bool GraphicsOpen = false;
  ScreenLayout Layout;
  std::int32_t ScopeColumn = 0;

 private:
  std::string ProgramDirectory();  // the program's own directory with its backslash
  void ShowValue(std::int32_t value, std::int32_t& last_value, std::string& last_text, int x, int width);

  pc::Machine& machine_;
  pc::GraphicsKernel& kernel_;
  DiskDrv& disk_;
  const ParamList& params_;
  const PlayerSettings& player_;
  const Transport& transport_;
  const ProgramState& program_;
  std::uint16_t& pause_step_;
  pc::ExitStep saved_exit_;

  // Status memory: what the screen shows now.
  std::int32_t last_position_ = 0, last_ratio_ = 0, last_speed_ = 0, last_extent_ = 0;
  std::string position_text_, ratio_text_, speed_text_;
  std::uint16_t points_ = 0;  // dots since the last status refresh
};

}  // namespace vox
