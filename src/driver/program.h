#pragma once
// The three programs: the flow they share from the banner to the end of the sample (Program),
// and one composition per build holding only the modules that build uses, with its
// initialisers in the build's order and its own steps of the flow.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "config/build.h"
#include "config/fixed_screens.h"
#include "config/param_list.h"
#include "config/program_state.h"
#include "config/settings.h"
#include "display/direct_video.h"
#include "display/file_manager_front.h"
#include "display/graphic_screen.h"
#include "display/mouse.h"
#include "display/status_line.h"
#include "display/text_cursor.h"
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

// The modules every build has and the main flow; a build supplies its steps.
class Program {
 public:
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;
  virtual ~Program() = default;

  // The initialisers, then the stages; returns at a normal end (the caller's run time then
  // runs the exit chain). Help, usage and errors end the program from inside.
  void Main();

  // Loop turns counted over about two clock ticks.
  std::uint32_t CalibrateSpeed();

 protected:
  Program(pc::Machine& machine, Build build);

  // How the lines before the status box look.
  struct PlayInfoLayout {
    std::optional<std::uint8_t> attribute;  // the text attribute to write them in
    bool key_help_and_memory = true;        // the key help (with hints) and the MemAvail line
    bool name_fits_window = false;          // a long path keeps its end, within the window
    int reserved_rows = 4;                  // rows kept below them for the status box
  };

  // The build's steps of the flow, in the order Main takes them.
  virtual void InitialiseModules() = 0;
  virtual void WriteBanner() { screens_.WriteBanner(); }
  virtual void ConnectShell() = 0;  // the build's shell procedure, and what it redraws around a child
  virtual void ShowBannerWindow() {}       // after the settings are read
  virtual PlayInfoLayout PlayInfo() const { return {}; }
  virtual void SetUpDisplay() = 0;
  virtual void ForegroundLoop() = 0;
  virtual void AfterForegroundLoop() {}

  void InstallStatusDisplayExit();

  pc::Machine& machine_;
  ProgramState state_;  // before the modules that hold it
  TextCursor cursor_;
  DiskDrv disk_;
  Recognition recognition_;
  VocReport report_;
  ParamList params_;
  FixedScreens screens_;
  Settings settings_;
  Blaster blaster_;
  Transport transport_;
  TimerPump pump_;
  Playback playback_;
  Keyboard keyboard_;
  Loader loader_;
  Shell shell_;

 private:
  void SetUpProgram();
  void ApplySettings();
  void ChooseDevice();
  void ShowPlayInfo();
  void DescribeDevice();

  pc::ExitStep status_exit_saved_;
};

// voxta: start-up information and a one-line status display.
class TextProgram final : public Program {
 public:
  explicit TextProgram(pc::Machine& machine);

 private:
  void InitialiseModules() override;
  void ConnectShell() override;
  void SetUpDisplay() override;
  void ForegroundLoop() override;

  DirectVideo video_;
  StatusLine status_;
};

// voxtag: the graphics screen with the status values and the oscilloscope.
class GraphicProgram final : public Program {
 public:
  explicit GraphicProgram(pc::Machine& machine);

 private:
  void InitialiseModules() override;
  void ConnectShell() override;
  void SetUpDisplay() override;
  void ForegroundLoop() override;

  GraphicScreen graphic_;
};

// dirvox: the status display in a framed window over a file manager's screen, with the mouse.
class FileManagerProgram final : public Program {
 public:
  explicit FileManagerProgram(pc::Machine& machine);

 private:
  void InitialiseModules() override;
  void WriteBanner() override {}  // its banner is a window, once the settings are read
  void ConnectShell() override;
  void ShowBannerWindow() override;
  PlayInfoLayout PlayInfo() const override;
  void SetUpDisplay() override;
  void ForegroundLoop() override;
  void AfterForegroundLoop() override;

  DirectVideo video_;
  WindowManager windows_;
  Mouse mouse_;
  FileManagerFront front_;
  StatusLine status_;
};

}  // namespace vox
