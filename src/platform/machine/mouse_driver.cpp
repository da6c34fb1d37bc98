#include "platform/machine/mouse_driver.h"

#include <algorithm>

namespace pc {

namespace {
constexpr std::uint16_t kFunctionReset = 0;
constexpr std::uint16_t kFunctionShowCursor = 1;
constexpr std::uint16_t kFunctionHideCursor = 2;
constexpr std::uint16_t kFunctionPosition = 3;
constexpr std::uint16_t kDriverInstalled = 0xFFFF;
constexpr std::uint16_t kTwoButtons = 2;
// The text cursor of a DOS driver: the character stays, its colours are swapped (screen mask
// 77FFh, cursor mask 7700h).
constexpr std::uint16_t kScreenMask = 0x77FF;
constexpr std::uint16_t kCursorMask = 0x7700;
constexpr int kColumns = 80;
constexpr int kRows = 25;
}  // namespace

MouseDriver::MouseDriver(Memory& memory, Cpu& cpu, Bios& bios, std::function<void(bool)> set_reporting)
    : memory_(memory), cpu_(cpu), bios_(bios), set_reporting_(std::move(set_reporting)) {}

void MouseDriver::Install() {
  if (installed_) return;
  installed_ = true;
  cpu_.SetVector(kMouseVector, cpu_.RegisterHandler("mouse driver", [this] { Interrupt(); }));
}

void MouseDriver::Interrupt() {
  // The first call shows that the program uses the mouse: from then on the host reports it.
  if (!reporting_) {
    reporting_ = true;
    if (set_reporting_) set_reporting_(true);
  }
  Registers& r = cpu_.Regs();
  switch (r.ax) {
    case kFunctionReset:
      Reset();
      r.ax = kDriverInstalled;
      r.bx = kTwoButtons;
      return;
    case kFunctionShowCursor:
      ShowCursor();
      return;
    case kFunctionHideCursor:
      HideCursor();
      return;
    case kFunctionPosition:
      r.bx = static_cast<std::uint16_t>(buttons_ | pressed_since_read_);
      pressed_since_read_ = 0;
      r.cx = static_cast<std::uint16_t>(column_ * kMousePixelsPerCell);
      r.dx = static_cast<std::uint16_t>(row_ * kMousePixelsPerCell);
      return;
    default:
      return;  // functions this driver does not have change nothing
  }
}

void MouseDriver::Reset() {
  if (cursor_level_ == 0) RemoveCursor();
  cursor_level_ = -1;
  column_ = kColumns / 2;
  row_ = kRows / 2;
  pressed_since_read_ = 0;
}

void MouseDriver::ProgramEnded() {
  RemoveCursor();
  cursor_level_ = -1;
}

void MouseDriver::ShowCursor() {
  if (cursor_level_ < 0 && ++cursor_level_ == 0) DrawCursor();
}

void MouseDriver::HideCursor() {
  if (cursor_level_-- == 0) RemoveCursor();
}

FarAddress MouseDriver::CellAddress(int column, int row) const {
  return FarAddress{bios_.TextSegment(), static_cast<std::uint16_t>((row * bios_.ScreenColumns() + column) * 2)};
}

void MouseDriver::DrawCursor() {
  const FarAddress cell = CellAddress(column_, row_);
  saved_cell_ = memory_.Read16(cell);
  drawn_cell_ = static_cast<std::uint16_t>((saved_cell_ & kScreenMask) ^ kCursorMask);
  memory_.Write16(cell, drawn_cell_);
  drawn_column_ = column_;
  drawn_row_ = row_;
  cursor_drawn_ = true;
}

void MouseDriver::RemoveCursor() {
  if (!cursor_drawn_) return;
  cursor_drawn_ = false;
  // A cell the program wrote over the cursor is the program's now: it stays.
  const FarAddress cell = CellAddress(drawn_column_, drawn_row_);
  if (memory_.Read16(cell) == drawn_cell_) memory_.Write16(cell, saved_cell_);
}

void MouseDriver::HostEvent(int column, int row, std::uint16_t buttons) {
  column = std::clamp(column, 0, kColumns - 1);
  row = std::clamp(row, 0, kRows - 1);
  pressed_since_read_ |= static_cast<std::uint16_t>(buttons & ~buttons_);
  buttons_ = static_cast<std::uint16_t>(buttons & (kMouseLeftButton | kMouseRightButton | kMouseMiddleButton));
  const bool moved = column != column_ || row != row_;
  column_ = column;
  row_ = row;
  if (cursor_level_ != 0) return;
  // Redrawn when it moved, or when the program wrote over it where it stands.
  if (moved || !cursor_drawn_ || memory_.Read16(CellAddress(column_, row_)) != drawn_cell_) {
    RemoveCursor();
    DrawCursor();
  }
}

}  // namespace pc
