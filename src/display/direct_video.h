#pragma once
// The direct video writes: texts and runs of one character written straight into text video
// memory at a position of the console's current window, without moving the console's cursor,
// and on a CGA between two frames of the beam so that the screen shows no snow.
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "platform/machine/far_address.h"

namespace pc {
class Machine;
}

namespace vox {

// A wait for the CGA's retrace bit gives up after this many reads of the status port: an
// adapter without the register reads FFh (bit always set), and one scan line is 76 PIT clocks,
// at least one clock a read, so a working CGA never needs more than 77.
inline constexpr int kRetraceWaitReads = 256;

class DirectVideo {
 public:
  explicit DirectVideo(pc::Machine& machine);

  // Column and row count from 1 within the console's window. A text is cut to 255 characters,
  // both writes are cut at the window's right column and never wrap to the next row.
  void WriteTextAt(std::uint8_t column, std::uint8_t row, std::string_view text, std::uint8_t attribute);
  void FillCellsAt(
      std::uint8_t column, std::uint8_t row, std::uint8_t count, std::uint8_t character, std::uint8_t attribute);
  // Every cell of the console's window.
  void FillWindow(std::uint8_t character, std::uint8_t attribute);
  // The window's cells (character, attribute), row after row; the buffer is resized to
  // WindowCellBytes().
  void SaveWindowCells(std::vector<std::uint8_t>& buffer) const;
  // Writes the cells back the same way; a shorter buffer restores the cells it holds.
  void RestoreWindowCells(std::span<const std::uint8_t> buffer);
  // (width x height) x 2 of the console's window.
  std::uint32_t WindowCellBytes() const;

 private:
  // The first cell of a run at a window position and how many cells of `count` fit up to the
  // window's right column; 0 cells when the position lies outside the window.
  struct Run {
    pc::FarAddress first;
    std::uint8_t cells;
  };
  Run ClipRun(std::uint8_t column, std::uint8_t row, std::size_t count) const;
  pc::FarAddress CellAddress(std::uint8_t screen_column, std::uint8_t screen_row) const;
  void PutCell(pc::FarAddress cell, std::uint8_t character, std::uint8_t attribute);
  std::uint16_t GetCell(pc::FarAddress cell) const;
  // With the console's snow avoidance on: waits for the next horizontal retrace and returns with
  // interrupts off; EndRetraceAccess turns them on again.
  void BeginRetraceAccess() const;
  void EndRetraceAccess() const;

  pc::Machine& machine_;
};

}  // namespace vox
