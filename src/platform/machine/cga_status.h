#pragma once
// The CGA's status register at 3DAh, as a function of emulated time: bit 0 is set during each
// horizontal retrace (video memory can then be written without snow), bit 3 during the
// vertical retrace. Present only on a machine whose video adapter is a CGA.
#include <cstdint>

#include "platform/machine/port_bus.h"

namespace pc {

class Machine;

inline constexpr std::uint16_t kCgaStatusPort = 0x3DA;
inline constexpr std::uint8_t kCgaStatusHorizontalRetrace = 0x01;
inline constexpr std::uint8_t kCgaStatusVerticalRetrace = 0x08;

// A scan line is 912 dots of the 14.318 MHz crystal, and the PIT runs at a twelfth of that
// crystal: 76 PIT clocks a line, 15.7 kHz.
inline constexpr std::uint64_t kCgaLineClocks = 76;
// The horizontal retrace closes each line and takes about a tenth of it.
inline constexpr std::uint64_t kCgaHorizontalRetraceClocks = 8;
// 262 lines a frame (60 Hz); the 6845 holds its vertical sync for 16 lines, from line 224 on.
inline constexpr std::uint64_t kCgaFrameLines = 262;
inline constexpr std::uint64_t kCgaVerticalRetraceFirstLine = 224;
inline constexpr std::uint64_t kCgaVerticalRetraceLines = 16;

// Read-only; writes to the port are ignored. No light pen is attached and the other bits read 0.
// Construct after the machine, destroy before it.
class CgaStatus : public PortDevice {
 public:
  explicit CgaStatus(Machine& machine);

  // The register's value at `time_clocks` of emulated time; the beam starts line 0 at time 0.
  static std::uint8_t StatusAt(std::uint64_t time_clocks);

  std::uint8_t In(std::uint16_t port, std::uint64_t time) override;
  void Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) override;

 private:
  PortClaim claim_;
};

}  // namespace pc
