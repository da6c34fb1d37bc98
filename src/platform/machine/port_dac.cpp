/*
 * Latches each byte written and sends its level to the track.
 */
#include "platform/machine/port_dac.h"

namespace pc {

// track_ is initialised from latch_, so latch_ must stay declared before it.
PortDac::PortDac(PortBus& bus, std::uint16_t port, bool readable)
    : readable_(readable), track_(DacLevel(latch_)), claim_(bus.Claim(port, 1, this)) {}

std::uint8_t PortDac::In(std::uint16_t, std::uint64_t) { return readable_ ? latch_ : 0xFF; }

void PortDac::Out(std::uint16_t, std::uint8_t value, std::uint64_t time) {
  latch_ = value;
  track_.Change(time, DacLevel(value));
}

}  // namespace pc
