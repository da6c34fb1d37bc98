/*
 * Reads and writes character cells directly in text-mode video memory, at places given relative to
 * the console's current window. Text and short fills are first clipped to a run of cells, while
 * whole-window operations walk the window's rows themselves; both end in a single-cell store or
 * load. That last step waits for the display's retrace when the console asks for snow avoidance.
 * The window is looked up again on each call, so a saved window has to be restored while a window
 * of the same size is set.
 */
#include "display/direct_video.h"

#include <algorithm>

#include "platform/machine/cga_status.h"
#include "platform/machine/machine.h"

namespace vox {

namespace {
// Keeps a run's length within the 8-bit cell count and the 8-bit loop counters that walk it.
constexpr std::size_t kMaxTextCells = 255;
}

DirectVideo::DirectVideo(pc::Machine& machine) : machine_(machine) {}

// Takes screen coordinates counted from 0, two bytes to a cell: on an 80-column screen, column 10
// of row 2 is cell 170, at offset 340.
pc::FarAddress DirectVideo::CellAddress(std::uint8_t screen_column, std::uint8_t screen_row) const {
  const std::uint32_t cell = std::uint32_t{screen_row} * machine_.bios().ScreenColumns() + screen_column;
  // The offset is a 16-bit register on the PC: it wraps within the video segment.
  return pc::FarAddress{machine_.bios().TextSegment(), static_cast<std::uint16_t>(cell * 2)};
}

// Column and row count from 1 inside the window, whose own edges count from 0, hence the - 1. What
// does not fit on the right is cut, not wrapped to the next row.
DirectVideo::Run DirectVideo::ClipRun(std::uint8_t column, std::uint8_t row, std::size_t count) const {
  const pc::Console& console = machine_.console();
  // The sums are bytes: one that carries out of 8 bits lies outside every window.
  const int screen_column = console.WindowLeft() + column - 1;
  const int screen_row = console.WindowTop() + row - 1;
  // A run of 0 cells makes the callers' loops do nothing, so its empty address is never used.
  if (screen_column < 0 || screen_column > 255 || screen_row < 0 || screen_row > 255) return Run{{}, 0};
  if (screen_column > console.WindowRight() || screen_row > console.WindowBottom()) return Run{{}, 0};
  // The right edge belongs to the window: with it at 69 and a start at 60 there is room for 10
  // cells, and a 15-character text loses its last 5. The test above keeps this from going below 1.
  const std::size_t room = static_cast<std::size_t>(console.WindowRight() - screen_column + 1);
  const auto cells = static_cast<std::uint8_t>(std::min({count, room, kMaxTextCells}));
  return Run{CellAddress(static_cast<std::uint8_t>(screen_column), static_cast<std::uint8_t>(screen_row)), cells};
}

// Returns with interrupts off, so the caller must follow its one memory access with
// EndRetraceAccess. Both waits are bounded, so a status bit that never changes delays the access
// but cannot hang it.
void DirectVideo::BeginRetraceAccess() const {
  // A cell written while the beam draws shows as snow on a CGA: wait for the end of the
  // retrace in progress, then for the start of the next one, which leaves a whole retrace for
  // the write. Interrupts stay off from that start to the write.
  for (int reads = 0; reads < kRetraceWaitReads && (machine_.In(pc::kCgaStatusPort) & pc::kCgaStatusHorizontalRetrace);
       ++reads) {
  }
  // An interrupt served between seeing the retrace start and touching the cell could use up the
  // retrace.
  machine_.cpu().DisableInterrupts();
  try {
    for (int reads = 0;
         reads < kRetraceWaitReads && !(machine_.In(pc::kCgaStatusPort) & pc::kCgaStatusHorizontalRetrace);
         ++reads) {
    }
  } catch (...) {
    // The caller never reaches EndRetraceAccess when a port read throws, so interrupts are turned
    // on again here.
    machine_.cpu().EnableInterrupts();
    throw;
  }
}

// Turns interrupts on whatever their state was before BeginRetraceAccess.
void DirectVideo::EndRetraceAccess() const { machine_.cpu().EnableInterrupts(); }

void DirectVideo::PutCell(pc::FarAddress cell, std::uint8_t character, std::uint8_t attribute) {
  // The character is the low byte: 0x41 with attribute 0x1F gives 0x1F41.
  const std::uint16_t word = static_cast<std::uint16_t>(character | attribute << 8);
  if (!machine_.console().SnowAvoidance()) {
    machine_.memory().Write16(cell, word);
    return;
  }
  BeginRetraceAccess();
  machine_.memory().Write16(cell, word);  // character and attribute in one word store
  EndRetraceAccess();
}

// Reads wait as well, since a load competes with the display for video memory just as a store
// does.
std::uint16_t DirectVideo::GetCell(pc::FarAddress cell) const {
  if (!machine_.console().SnowAvoidance()) return machine_.memory().Read16(cell);
  BeginRetraceAccess();
  const std::uint16_t word = machine_.memory().Read16(cell);
  EndRetraceAccess();
  return word;
}

// Control characters are stored like any others: they neither move the cursor nor start a new
// line.
void DirectVideo::WriteTextAt(std::uint8_t column, std::uint8_t row, std::string_view text, std::uint8_t attribute) {
  const Run run = ClipRun(column, row, text.size());
  for (std::uint8_t i = 0; i < run.cells; ++i) {
    PutCell(run.first.PlusOffset(static_cast<std::uint16_t>(i * 2)), static_cast<std::uint8_t>(text[i]), attribute);
  }
}

void DirectVideo::FillCellsAt(
    std::uint8_t column, std::uint8_t row, std::uint8_t count, std::uint8_t character, std::uint8_t attribute) {
  const Run run = ClipRun(column, row, count);
  for (std::uint8_t i = 0; i < run.cells; ++i) {
    PutCell(run.first.PlusOffset(static_cast<std::uint16_t>(i * 2)), character, attribute);
  }
}

void DirectVideo::FillWindow(std::uint8_t character, std::uint8_t attribute) {
  const pc::Console& console = machine_.console();
  // The int counters can step past an 8-bit edge value, so the loop also ends for an edge of 255.
  for (int row = console.WindowTop(); row <= console.WindowBottom(); ++row) {
    for (int column = console.WindowLeft(); column <= console.WindowRight(); ++column) {
      PutCell(CellAddress(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row)), character, attribute);
    }
  }
}

void DirectVideo::SaveWindowCells(std::vector<std::uint8_t>& buffer) const {
  const pc::Console& console = machine_.console();
  // Drops the old contents and sizes the buffer for the same window the loops walk, so the index
  // stays inside it.
  buffer.assign(WindowCellBytes(), 0);
  std::size_t at = 0;
  for (int row = console.WindowTop(); row <= console.WindowBottom(); ++row) {
    for (int column = console.WindowLeft(); column <= console.WindowRight(); ++column) {
      const std::uint16_t word =
          GetCell(CellAddress(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row)));
      buffer[at++] = static_cast<std::uint8_t>(word);
      buffer[at++] = static_cast<std::uint8_t>(word >> 8);
    }
  }
}

void DirectVideo::RestoreWindowCells(std::span<const std::uint8_t> buffer) {
  const pc::Console& console = machine_.console();
  std::size_t at = 0;
  for (int row = console.WindowTop(); row <= console.WindowBottom(); ++row) {
    for (int column = console.WindowLeft(); column <= console.WindowRight(); ++column) {
      // A buffer too short for the window restores its leading cells and leaves the rest as they
      // are; an empty one changes nothing.
      if (at + 2 > buffer.size()) return;
      PutCell(
          CellAddress(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row)), buffer[at], buffer[at + 1]);
      at += 2;
    }
  }
}

// Both edges are inclusive, hence the + 1: columns 0 to 79 and rows 0 to 24 need 80 * 25 * 2 =
// 4000 bytes.
std::uint32_t DirectVideo::WindowCellBytes() const {
  const pc::Console& console = machine_.console();
  const std::uint32_t width = console.WindowRight() - console.WindowLeft() + 1;
  const std::uint32_t height = console.WindowBottom() - console.WindowTop() + 1;
  return width * height * 2;
}

}  // namespace vox
