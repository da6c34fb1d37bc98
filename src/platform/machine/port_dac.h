#pragma once
// An 8-bit DAC on one I/O port: the COVOX on a printer port's data register, or a DAC card.
#include <cstdint>

#include "platform/machine/level_track.h"
#include "platform/machine/port_bus.h"

namespace pc {

// The output level of an unsigned 8-bit DAC byte: 80h is the silent middle, 00h and FFh the
// ends of the swing.
inline float DacLevel(std::uint8_t value) { return (static_cast<float>(value) - 128.0f) / 128.0f; }

// Keeps the latched byte's level in a LevelTrack. Called with the bus lock held.
class PortDac : public PortDevice {
 public:
  PortDac(PortBus& bus, std::uint16_t port, bool readable);
  std::uint8_t In(std::uint16_t port, std::uint64_t time) override;
  void Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) override;
  LevelTrack& track() { return track_; }

 private:
  bool readable_;              // a printer port's data latch reads back; a DAC card's port reads FFh
  std::uint8_t latch_ = 0x80;  // starts silent, so power-on makes no click
  LevelTrack track_;
  PortClaim claim_;
};

}  // namespace pc
