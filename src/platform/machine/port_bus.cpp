/*
 * Maintains the table that maps ports to devices. Claim enters a device for a range and returns
 * the PortClaim owning it; releasing, destroying or assigning over that handle clears the range
 * through Unclaim.
 */
#include "platform/machine/port_bus.h"

#include <stdexcept>

namespace pc {

PortClaim& PortClaim::operator=(PortClaim&& other) noexcept {
  if (this != &other) {
    Release();
    bus_ = other.bus_;
    first_ = other.first_;
    count_ = other.count_;
    other.bus_ = nullptr;
  }
  return *this;
}

void PortClaim::Release() {
  if (bus_) bus_->Unclaim(first_, count_);
  bus_ = nullptr;
}

PortClaim PortBus::Claim(std::uint16_t first, std::uint32_t count, PortDevice* device) {
  std::lock_guard lock(mutex_);
  // The whole range is checked before the first entry is written, so a throw leaves the table
  // unchanged.
  for (std::uint32_t i = 0; i < count; ++i) {
    if (first + i > 0xFFFF || devices_[first + i]) throw std::logic_error("port claimed twice");
  }
  for (std::uint32_t i = 0; i < count; ++i) devices_[first + i] = device;
  return PortClaim(this, first, count);
}

bool PortBus::SetStatusPort(std::uint16_t port,
                            const std::uint64_t* busy_until,
                            std::uint8_t busy,
                            std::uint8_t ready) {
  std::lock_guard lock(mutex_);
  if (!devices_[port]) throw std::logic_error("status of a port nobody claimed");
  if (status_.port != kNoPort) return false;
  status_ = StatusPort{.port = port, .busy_until = busy_until, .busy = busy, .ready = ready};
  return true;
}

void PortBus::Unclaim(std::uint16_t first, std::uint32_t count) {
  std::lock_guard lock(mutex_);
  // With no status port set, port is 10000h, which no range can reach because Claim stops at
  // FFFFh. Resetting it here also drops the busy_until pointer.
  if (status_.port >= first && status_.port < first + count) status_ = StatusPort{};
  for (std::uint32_t i = 0; i < count; ++i) devices_[first + i] = nullptr;
}

}  // namespace pc
