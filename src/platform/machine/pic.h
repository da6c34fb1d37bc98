#pragma once
// The 8259 interrupt controller (master only: IRQ 0..7 on vectors 08h..0Fh).
#include <atomic>
#include <bit>
#include <cstdint>

#include "platform/machine/port_bus.h"

namespace pc {

inline constexpr std::uint16_t kPicCommand = 0x20;
inline constexpr std::uint16_t kPicData = 0x21;
inline constexpr std::uint8_t kPicEndOfInterrupt = 0x20;
inline constexpr std::uint8_t kIrqVectorBase = 0x08;

// Called with the bus lock held.
class Pic : public PortDevice {
 public:
  explicit Pic(PortBus& bus);

  // A rising request line latches one request; more requests before delivery collapse into it.
  void Request(int line) {
    request_.store(static_cast<std::uint8_t>(Requests() | 1u << line), std::memory_order_relaxed);
  }
  // The line the processor would take now, or -1: requested, unmasked and of higher priority
  // than every line still in service.
  // Inline, as Acknowledge: one of each for every interrupt.
  int Deliverable() const {
    // The first line (line 0 ranks highest) that is in service or requested and unmasked: a
    // line in service blocks itself and every lower one.
    const unsigned requested = Requests() & ~unsigned{mask_} & 0xFFu;
    const unsigned first = requested | in_service_;
    if (first == 0) return -1;
    const int line = std::countr_zero(first);
    return (in_service_ >> line) & 1u ? -1 : line;
  }
  void Acknowledge(int line) {  // the processor takes the request: it moves to in-service
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << line);
    request_.store(static_cast<std::uint8_t>(Requests() & ~bit), std::memory_order_relaxed);
    in_service_ |= bit;
  }
  std::uint8_t MaskRegister() const { return mask_; }
  std::uint8_t InService() const { return in_service_; }
  // May be read without the bus lock: a quick look whether any request waits at all.
  std::uint8_t Requests() const { return request_.load(std::memory_order_relaxed); }

  std::uint8_t In(std::uint16_t port, std::uint64_t time) override;
  void Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) override;

 private:
  std::uint8_t mask_ = 0xFC;  // as the BIOS leaves it: timer and keyboard enabled
  // Changed under the bus lock (so a plain load and store suffice), read without it.
  std::atomic<std::uint8_t> request_{0};
  std::uint8_t in_service_ = 0;
  int init_words_left_ = 0;  // ICW2..ICW4 after an ICW1 are taken and ignored
  PortClaim claim_;
};

}  // namespace pc
