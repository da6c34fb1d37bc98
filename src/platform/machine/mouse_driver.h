#pragma once
// The INT 33h mouse driver: a two-button mouse on the 80x25 text screen, in the driver's
// virtual coordinates of 8 pixels a cell, with the text-mode cursor a DOS driver draws (the
// cell's colours inverted). The host moves it and presses its buttons at safe points.
#include <cstdint>
#include <functional>

#include "platform/machine/bios.h"
#include "platform/machine/cpu.h"
#include "platform/machine/memory.h"

namespace pc {

inline constexpr std::uint8_t kMouseVector = 0x33;
inline constexpr std::uint16_t kMousePixelsPerCell = 8;
inline constexpr std::uint16_t kMouseLeftButton = 1;
inline constexpr std::uint16_t kMouseRightButton = 2;
inline constexpr std::uint16_t kMouseMiddleButton = 4;

class MouseDriver {
 public:
  // `set_reporting` turns the host's mouse reports on: at the program's first call of the
  // driver, so that a program that never uses the mouse leaves the terminal's own use of it.
  MouseDriver(Memory& memory, Cpu& cpu, Bios& bios, std::function<void(bool on)> set_reporting);

  // Points INT 33h at the driver.
  void Install();
  bool Installed() const { return installed_; }

  // The mouse as the host sees it: a cell (from 0; clamped onto the screen) and the buttons
  // held (bit 0 left, bit 1 right, bit 2 middle). Foreground only.
  void HostEvent(int column, int row, std::uint16_t buttons);

  // The program is over: its cursor goes from the screen, as the next program's reset would
  // take it away.
  void ProgramEnded();

  // What a program sees (for tests): the cursor cell and the buttons function 3 would report.
  int Column() const { return column_; }
  int Row() const { return row_; }
  std::uint16_t Buttons() const { return buttons_; }
  bool CursorVisible() const { return cursor_level_ == 0; }

 private:
  void Interrupt();  // INT 33h with the function in AX
  void Reset();
  void ShowCursor();
  void HideCursor();
  FarAddress CellAddress(int column, int row) const;
  void DrawCursor();
  void RemoveCursor();

  Memory& memory_;
  Cpu& cpu_;
  Bios& bios_;
  std::function<void(bool)> set_reporting_;
  bool installed_ = false;
  bool reporting_ = false;
  int column_ = 40, row_ = 12;
  std::uint16_t buttons_ = 0;
  // Buttons pressed since the last position read: a click that came and went between two
  // reads is still seen once.
  std::uint16_t pressed_since_read_ = 0;
  int cursor_level_ = -1;  // the cursor shows at 0; show adds one, hide takes one
  bool cursor_drawn_ = false;
  int drawn_column_ = 0, drawn_row_ = 0;
  std::uint16_t saved_cell_ = 0;  // what the cursor covers
  std::uint16_t drawn_cell_ = 0;  // what the cursor looks like there
};

}  // namespace pc
