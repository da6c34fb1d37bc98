#pragma once
// The emulated PC's memory: one byte arena addressed by far addresses.
#include <atomic>
#include <bit>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/machine/far_address.h"

namespace pc {

// Fixed places of the memory map.
inline constexpr std::uint32_t kBiosDataSegment = 0x0040;
inline constexpr std::uint32_t kColourTextSegment = 0xB800;
inline constexpr std::uint32_t kMonoTextSegment = 0xB000;
inline constexpr std::uint32_t kRomSegment = 0xF000;
inline constexpr std::uint64_t kHeapOrigin = 0x100000;  // the program's heap lies above 1 MiB
inline constexpr std::uint8_t kSilentByte = 0x80;       // what reads outside the arena give

// Every access is atomic (relaxed), byte by byte, or as one load for an aligned double word:
// the timer interrupt reads memory on the audio thread while the foreground writes it, as the
// processor and DMA-free code did on a PC.
//
// The arena starts as zeroes and is only reserved, not filled: the C library hands large
// zeroed blocks over as fresh pages that the system maps on first write, so a program with a
// 1 GB heap that loads a small file keeps a small resident size.
class Memory {
 public:
  explicit Memory(std::uint64_t size_bytes);
  Memory(const Memory&) = delete;
  Memory& operator=(const Memory&) = delete;

  std::uint64_t Size() const { return size_; }

  std::uint8_t Read8(FarAddress a) const { return ReadLinear8(a.Linear()); }
  void Write8(FarAddress a, std::uint8_t v) { WriteLinear8(a.Linear(), v); }
  // Words are little-endian; the second byte's offset wraps within the segment.
  std::uint16_t Read16(FarAddress a) const {
    return static_cast<std::uint16_t>(Read8(a) | (Read8(a.PlusOffset(1)) << 8));
  }
  void Write16(FarAddress a, std::uint16_t v);
  // Inline with one check for all four bytes when they neither wrap nor leave the arena: every
  // interrupt reads its vector this way, and the speed calibration the tick count.
  std::uint32_t Read32(FarAddress a) const {
    const std::uint64_t linear = a.Linear();
    if (a.offset > 0xFFFC || linear + 4 > size_) return Read16(a) | (std::uint32_t{Read16(a.PlusOffset(2))} << 16);
    if constexpr (std::endian::native == std::endian::little) {
      if (linear % 4 == 0) {  // vectors and the tick count: one relaxed load of the four bytes
        using Word [[gnu::may_alias]] = std::uint32_t;
        return __atomic_load_n(reinterpret_cast<const Word*>(&bytes_[linear]), __ATOMIC_RELAXED);
      }
    }
    return ByteAt(linear) | std::uint32_t{ByteAt(linear + 1)} << 8 | std::uint32_t{ByteAt(linear + 2)} << 16 |
           std::uint32_t{ByteAt(linear + 3)} << 24;
  }
  void Write32(FarAddress a, std::uint32_t v);
  // Offset word, then segment word (an interrupt vector: one is read for every interrupt).
  FarAddress ReadFar(FarAddress a) const {
    const std::uint32_t offset_and_segment = Read32(a);
    return FarAddress{offset_and_segment >> 16, static_cast<std::uint16_t>(offset_and_segment)};
  }
  void WriteFar(FarAddress a, FarAddress v);

  std::uint8_t ReadLinear8(std::uint64_t linear) const { return linear < size_ ? ByteAt(linear) : kSilentByte; }
  void WriteLinear8(std::uint64_t linear, std::uint8_t v) {
    if (linear >= size_) return;  // writes outside the arena are dropped
    std::atomic_ref<std::uint8_t>(bytes_[linear]).store(v, std::memory_order_relaxed);
  }
  // Bulk copies by linear address; the part outside the arena is dropped or reads 80h.
  void CopyIn(std::uint64_t linear, std::span<const std::uint8_t> source);
  void CopyOut(std::uint64_t linear, std::span<std::uint8_t> destination) const;
  void Fill(std::uint64_t linear, std::uint64_t count, std::uint8_t v);

 private:
  std::uint8_t ByteAt(std::uint64_t linear) const {  // a byte inside the arena
    return std::atomic_ref<std::uint8_t>(bytes_[linear]).load(std::memory_order_relaxed);
  }
  struct FreeArena {
    void operator()(std::uint8_t* bytes) const;
  };

  std::uint64_t size_;
  std::unique_ptr<std::uint8_t[], FreeArena> bytes_;
};

}  // namespace pc
