#include "platform/machine/pic.h"

namespace pc {

Pic::Pic(PortBus& bus) : claim_(bus.Claim(kPicCommand, 2, this)) {}

std::uint8_t Pic::In(std::uint16_t port, std::uint64_t) { return port == kPicData ? mask_ : Requests(); }

void Pic::Out(std::uint16_t port, std::uint8_t value, std::uint64_t) {
  if (port == kPicData) {
    if (init_words_left_ > 0) {
      --init_words_left_;
      return;
    }
    mask_ = value;
    return;
  }
  if (value & 0x10) {  // ICW1 starts a re-initialisation; the words that follow are ignored
    // ICW2 always, ICW3 unless single (bit 1), ICW4 when bit 0 asks for it.
    init_words_left_ = 1 + ((value & 0x02) ? 0 : 1) + ((value & 0x01) ? 1 : 0);
    return;
  }
  if ((value & 0x18) == 0x00 && (value & 0xE0) == kPicEndOfInterrupt) {
    // Non-specific: the highest-priority line in service, the lowest bit set.
    in_service_ &= static_cast<std::uint8_t>(in_service_ - 1);
  } else if ((value & 0x18) == 0x00 && (value & 0xE0) == 0x60) {  // specific end of interrupt
    in_service_ &= static_cast<std::uint8_t>(~(1u << (value & 7)));
  }
}

}  // namespace pc
