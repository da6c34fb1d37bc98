#include "platform/machine/cga_status.h"

#include "platform/machine/machine.h"

namespace pc {

CgaStatus::CgaStatus(Machine& machine) : claim_(machine.bus().Claim(kCgaStatusPort, 1, this)) {}

std::uint8_t CgaStatus::StatusAt(std::uint64_t time_clocks) {
  const std::uint64_t line = (time_clocks / kCgaLineClocks) % kCgaFrameLines;
  const std::uint64_t clock_in_line = time_clocks % kCgaLineClocks;
  std::uint8_t status = 0;
  if (line >= kCgaVerticalRetraceFirstLine && line < kCgaVerticalRetraceFirstLine + kCgaVerticalRetraceLines) {
    status |= kCgaStatusVerticalRetrace;
  }
  // The horizontal sync goes on through the vertical retrace, so bit 0 keeps its line rhythm
  // there too and a wait for it never lasts longer than a line.
  if (clock_in_line >= kCgaLineClocks - kCgaHorizontalRetraceClocks) status |= kCgaStatusHorizontalRetrace;
  return status;
}

std::uint8_t CgaStatus::In(std::uint16_t, std::uint64_t time) { return StatusAt(time); }

void CgaStatus::Out(std::uint16_t, std::uint8_t, std::uint64_t) {}

}  // namespace pc
