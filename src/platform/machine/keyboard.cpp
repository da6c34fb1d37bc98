/*
 * Scan codes given to Type queue up and pass one at a time through a single output byte: SendNext
 * fills it and raises IRQ 1, the interrupt handler's read of port 60h empties it, and the next
 * Service call sends another.
 */
#include "platform/machine/keyboard.h"

namespace pc {

KeyboardController::KeyboardController(PortBus& bus, Cpu& cpu, Bios& bios, Memory& memory, PortAccess& io)
    : cpu_(cpu),
      bios_(bios),
      memory_(memory),
      io_(io),
      claim_data_(bus.Claim(kKeyboardData, 1, this)),
      claim_status_(bus.Claim(kKeyboardStatus, 1, this)) {
  bios_handler_ = cpu_.RegisterHandler("BIOS keyboard", [this] { BiosKeyboardInterrupt(); });
  cpu_.SetVector(kKeyboardInterrupt, bios_handler_);
}

void KeyboardController::Type(std::span<const std::uint8_t> scan_codes) {
  queue_.insert(queue_.end(), scan_codes.begin(), scan_codes.end());
  Service();
}

// The queue must not be empty and the last byte must have been read; Service checks both.
void KeyboardController::SendNext() {
  output_ = queue_.front();
  queue_.pop_front();
  output_full_ = true;
  cpu_.RaiseIrq(1);
}

std::uint8_t KeyboardController::In(std::uint16_t port, std::uint64_t) {
  if (port == kKeyboardStatus) return output_full_ ? 0x1D : 0x1C;  // bit 0: a byte waits at 60h
  // Sends nothing itself: until Service runs, another read returns the same byte.
  output_full_ = false;
  return output_;
}

void KeyboardController::Out(std::uint16_t, std::uint8_t, std::uint64_t) {}  // commands: not modelled

void KeyboardController::BiosKeyboardInterrupt() {
  const std::uint8_t scan = io_.In(kKeyboardData);
  if (auto key = translator_.Translate(scan)) bios_.PushKey(*key);  // a full buffer drops the key
  memory_.Write8(bios_.Field(kBdaKeyboardFlags), translator_.ShiftFlags());
  // Without this the interrupt controller would hold back the next IRQ 1.
  io_.Out(kPicCommand, kPicEndOfInterrupt);
}

}  // namespace pc
