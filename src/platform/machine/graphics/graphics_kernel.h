#pragma once
// The graphics kernel of the run time: detection, initialisation with a driver (linked into
// the program or loaded from a driver file through DOS), the drawing operations the players
// use, and the way back to the text mode. It draws into the emulated adapter and knows
// nothing of how a host shows it.
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/bios.h"
#include "platform/machine/dos.h"
#include "platform/machine/graphics/graphics_card.h"
#include "platform/machine/graphics/graphics_driver.h"

namespace pc {

// Result codes of graphics operations.
inline constexpr int kGrOk = 0;
inline constexpr int kGrNoInitGraph = -1;
inline constexpr int kGrNotDetected = -2;
inline constexpr int kGrFileNotFound = -3;
inline constexpr int kGrInvalidDriver = -4;
inline constexpr int kGrInvalidMode = -10;
inline constexpr int kGrError = -11;

inline constexpr int kMaxUserDrivers = 10;

using FillPattern = std::array<std::uint8_t, 8>;  // one byte a pixel row, leftmost pixel in bit 7
// A user driver's detection function: a mode number when its hardware is there, else negative.
using UserDriverDetection = std::function<int()>;

class GraphicsKernel {
 public:
  // `card` is null on a machine without a graphics adapter. `pixel_cost` runs after every
  // single-pixel write: it charges the write's time on the emulated processor.
  GraphicsKernel(GraphicsCard* card, Dos& dos, Bios& bios, std::function<void()> pixel_cost);

  // Driver and mode number of the adapter; a user driver whose detection function answers a
  // mode comes first. kGrNotDetected as the driver when there is no graphics hardware.
  void DetectGraph(int& driver, int& mode);
  // Driver 0 detects. Driver files are looked for in `directory`; when it is empty, in the
  // current directory and then in the driver folder. On a failure the result code is also
  // stored in `driver`.
  void InitGraph(int& driver, int& mode, std::string_view directory);
  // Where the installed driver files are (a DOS path; empty: nowhere). The host knows it.
  void SetDriverFolder(std::string folder) { driver_folder_ = std::move(folder); }
  // A driver image held in the program; answers its driver number, or an error code.
  int RegisterDriver(std::span<const std::uint8_t> image);
  // A driver file (name without ".BGI") with its detection function; answers its driver number.
  int InstallUserDriver(std::string_view name, UserDriverDetection detect);
  // The result of the last operation; reading it resets it to kGrOk.
  int GraphResult();

  void CloseGraph();
  void RestoreCrtMode();  // to the text mode in use before graphics, the kernel staying set up
  void SetGraphMode(int mode);
  int GetGraphMode() const { return mode_; }

  int GetMaxX() const;
  void SetBkColor(int colour);
  void ClearDevice();
  void SetColor(int colour) { colour_ = colour; }
  void MoveTo(int x, int y) { x_ = x, y_ = y; }
  int GetX() const { return x_; }
  int GetY() const { return y_; }
  // Text in the default font, top-left corner at the current position, which moves behind it.
  void OutText(std::string_view text);
  void OutTextXY(int x, int y, std::string_view text);
  void SetFillPattern(const FillPattern& pattern, int colour);
  // Both corners inclusive; pattern bits that are 0 take the background (index 0).
  void Bar(int left, int top, int right, int bottom);
  void PutPixel(int x, int y, int colour);

 private:
  struct UserDriver {
    std::string name;
    UserDriverDetection detect;
  };

  int Fail(int code) { return result_ = code; }
  std::optional<DriverFamily> LoadDriverFile(const std::string& path);
  std::optional<DriverFamily> LoadDriverFrom(std::string_view directory, const std::string& file_name);
  bool Registered(DriverFamily family) const;
  // InitGraph's steps. The hardware driver that shows `wanted_driver` (a user driver's family's
  // best, or the driver itself, linked in or loaded from its file), then its mode started;
  // nullopt or false, with the error in result_, when it cannot be.
  std::optional<int> HardwareDriverFor(int wanted_driver, std::string_view directory);
  std::optional<int> UserDriverHardware(int user_driver, std::string_view directory);
  std::optional<int> OwnDriverHardware(int driver, std::string_view directory);
  bool StartDriverMode(int hardware_driver, int mode);
  void StartMode();
  void DrawText(int x, int y, std::string_view text);
  bool Inside(int x, int y) const;

  GraphicsCard* card_;
  Dos& dos_;
  Bios& bios_;
  std::function<void()> pixel_cost_;

  std::vector<DriverFamily> registered_;
  std::vector<UserDriver> user_drivers_;
  std::string driver_folder_;
  int result_ = kGrOk;
  bool initialised_ = false;  // a driver is loaded: RestoreCrtMode and SetGraphMode work
  bool in_graphics_ = false;
  std::optional<std::uint8_t> crt_mode_;  // the BIOS video mode before graphics
  int driver_ = 0;                        // the hardware driver number in use
  int mode_ = 0;
  int colour_ = 15;
  int x_ = 0, y_ = 0;
  FillPattern fill_pattern_{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  int fill_colour_ = 15;
};

}  // namespace pc
