#pragma once
// One of the three programs: its modules, their initialisers in the build's order, and the
// main flow from the banner to the end of the sample.
#include <cstdint>
#include <functional>
#include <string>

#include "config/build.h"
#include "config/param_list.h"
#include "config/program_state.h"
#include "config/screens.h"
#include "config/settings.h"
#include "display/direct_video.h"
#include "display/front.h"
#include "display/graphic_screen.h"
#include "display/mouse.h"
#include "display/screen.h"
#include "display/status_line.h"
#include "display/window_manager.h"
#include "driver/keyboard_hook.h"
#include "driver/shell.h"
#include "engine/blaster.h"
#include "engine/playback.h"
#include "engine/timer_pump.h"
#include "engine/transport.h"
#include "platform/machine/runtime.h"
#include "samples/disk_drv.h"
#include "samples/loader.h"
#include "samples/recognition.h"
#include "samples/voc_report.h"

namespace pc {
class Machine;
}

namespace vox {

class Program {
 public:
  Program(pc::Machine& machine, Build build);

  // The initialisers, then the stages; returns at a normal end (the caller's run time then
  // runs the exit chain). Help, usage and errors end the program from inside.
  void Main();

  // Loop turns counted over about two clock ticks.
  std::uint32_t CalibrateSpeed();

 private:
  void InitialiseModules();
  void SetUpProgram();
  void ApplySettings();
  void ChooseDevice();
  void ShowPlayInfo();
  void DescribeDevice();
  void InstallStatusDisplayExit();
  void ForegroundLoop();

  pc::Machine& machine_;
  Build build_;
  ProgramState state_;  // before the modules that hold it
  ScreenUtil screen_;
  DiskDrv disk_;
  Recognition recognition_;
  VocReport report_;
  ParamList params_;
  Screens screens_;
  Settings settings_;
  Blaster blaster_;
  Transport transport_;
  TimerPump pump_;
  Playback playback_;
  Keyboard keyboard_;
  Loader loader_;
  DirectVideo video_;
  WindowManager windows_;
  Mouse mouse_;
  Front front_;
  StatusLine status_;
  GraphicScreen graphic_;
  Shell shell_;
  pc::ExitStep status_exit_saved_;
};

}  // namespace vox
