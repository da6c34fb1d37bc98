#pragma once
// The switches and what they set, the range checks of their values and the program's fatal
// error report ("Error: " and the message, "Halting!", exit code 1).
#include <cstdint>
#include <string>

#include "config/build.h"
#include "config/fixed_screens.h"
#include "config/param_list.h"
#include "samples/disk_drv.h"
#include "samples/recognition.h"
#include "samples/voc_report.h"

namespace pc {
class Machine;
}

namespace vox {

inline constexpr int kErrorExitCode = 1;  // ErrorExitCode: every FatalError ends with it

// Everything the switches set; filled once at start-up and only read afterwards.
struct PlayerSettings {
  bool ShowInfo = true;              // /Q (not /QH), /D and /C clear it
  bool ShowHints = true;             // /QH clears it
  bool ShellMode = false;            // /D, /C
  std::string ShellCommand;          // /C, up to 79 characters, the blanks in front kept
  std::uint16_t SpeedSwitch = 0;     // /S, Hz, 0 = none
  std::uint16_t CarrierSwitch = 0;   // /F, Hz, 0 = none
  std::int32_t ShellBufferSize = 0;  // /B, bytes, 0 = none
  bool CallOldClock = false;         // /I
  bool RepeatGiven = false;          // /R in any form
  std::uint8_t RepeatSwitch = 0;     // /R: 1 without a value
  bool WideScope = false;            // /O
  std::string VideoSwitch;           // /V, up to 255 characters, the blanks in front kept
  std::uint16_t PortSwitch = 0;      // /P, I/O port, 0 = none
  std::int16_t DeviceDigit = -1;     // /0 to /9, -1 = none
  bool MouseControl = false;         // /M, file-manager build only
};

class Settings {
 public:
  Settings(pc::Machine& machine,
           Build build,
           ParamList& params,
           DiskDrv& disk,
           Recognition& recognition,
           VocReport& report,
           FixedScreens& screens);

  // Installs HandleSwitch as the parameter list's switch handler and sets the defaults.
  void InitSettings();
  // Every field but DeviceDigit and WideScope, which keep their values from program load.
  void SetDefaultSettings();
  // Reads the settings file, applies every switch, shows the usage screen when no sample file
  // is named and stops when the named one does not exist; returns only with a file found.
  void ReadSettings();
  void HandleSwitch(const std::string& word);
  // The value of a numeric switch (prefix, letter and an optional ":" in front); does not
  // return when it is no number or out of low..high.
  std::int32_t CheckValue(const std::string& word, std::int32_t low, std::int32_t high);
  // The VOC file report for a first plain word naming a VOC file, else the info screen.
  [[noreturn]] void ShowHelp();
  [[noreturn]] void FatalError(const std::string& message);

  PlayerSettings& Player() { return player_; }
  const PlayerSettings& Player() const { return player_; }

 private:
  pc::Machine& machine_;
  Build build_;
  ParamList& params_;
  DiskDrv& disk_;
  Recognition& recognition_;
  VocReport& report_;
  FixedScreens& screens_;
  PlayerSettings player_;
};

}  // namespace vox
