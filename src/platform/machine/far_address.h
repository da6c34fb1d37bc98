#pragma once
// Real-mode addresses of the emulated PC.
#include <cstdint>

namespace pc {

// A segment and a 16-bit offset; linear = segment * 16 + offset. Segments are 32-bit so that
// memory above 1 MiB is reachable; below 10000h every result equals the 16-bit one.
struct FarAddress {
  std::uint32_t segment = 0;
  std::uint16_t offset = 0;

  constexpr std::uint64_t Linear() const { return std::uint64_t{segment} * 16 + offset; }
  // The same byte with the smallest offset (0..15), as the run time keeps heap pointers.
  static constexpr FarAddress Normalised(std::uint64_t linear) {
    return FarAddress{static_cast<std::uint32_t>(linear >> 4), static_cast<std::uint16_t>(linear & 15)};
  }
  // Offset arithmetic wraps at 16 bits, as on the PC.
  constexpr FarAddress PlusOffset(std::uint16_t delta) const {
    return FarAddress{segment, static_cast<std::uint16_t>(offset + delta)};
  }
  friend constexpr bool operator==(const FarAddress&, const FarAddress&) = default;
};

}  // namespace pc
