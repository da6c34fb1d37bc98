#pragma once
// The keyboard controller (port 60h, IRQ 1) and the BIOS keyboard interrupt (INT 09h) that
// turns its scan codes into key words in the BIOS buffer.
#include <cstdint>
#include <deque>
#include <span>

#include "platform/machine/bios.h"
#include "platform/machine/cpu.h"
#include "platform/machine/port_bus.h"
#include "platform/machine/scan_codes.h"

namespace pc {

inline constexpr std::uint16_t kKeyboardData = 0x60;
inline constexpr std::uint16_t kKeyboardStatus = 0x64;
inline constexpr std::uint8_t kKeyboardInterrupt = 0x09;  // the vector of IRQ 1

class KeyboardController : public PortDevice, public ScanCodeInput {
 public:
  KeyboardController(PortBus& bus, Cpu& cpu, Bios& bios, Memory& memory, PortAccess& io);

  // Scan codes the keyboard sends; they reach port 60h one at a time, each with an IRQ 1.
  // Foreground only (called at safe points).
  void Type(std::span<const std::uint8_t> scan_codes) override;
  // Raises IRQ 1 when a byte waits and the last one was read. Foreground only.
  void Service() {
    if (!output_full_ && !queue_.empty()) SendNext();
  }
  bool Idle() const { return queue_.empty() && !output_full_; }
  // The BIOS's own INT 09h handler, on the vector until a program puts its own there.
  FarAddress BiosHandler() const { return bios_handler_; }

  std::uint8_t In(std::uint16_t port, std::uint64_t time) override;
  void Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) override;

 private:
  void SendNext();
  void BiosKeyboardInterrupt();  // INT 09h

  Cpu& cpu_;
  Bios& bios_;
  Memory& memory_;
  PortAccess& io_;
  // The controller is reached from the foreground only (keys arrive at safe points and IRQ 1
  // runs there), so its state needs no lock beyond the bus lock its port reads take.
  std::deque<std::uint8_t> queue_;
  std::uint8_t output_ = 0;
  bool output_full_ = false;
  BiosKeyTranslator translator_;
  FarAddress bios_handler_;
  PortClaim claim_data_;
  PortClaim claim_status_;
};

}  // namespace pc
