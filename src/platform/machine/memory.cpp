/*
 * Allocates the arena and does its wider writes and bulk transfers one relaxed atomic byte at a
 * time, so another thread may see a value half written. Far-address writes wrap within the
 * segment; linear ranges are clipped to the arena.
 */
#include "platform/machine/memory.h"

#include <algorithm>
#include <cstdlib>
#include <new>

namespace pc {

Memory::Memory(std::uint64_t size_bytes) : size_(size_bytes) {
  // calloc, not a zero-filling new: it knows fresh pages are zero already and leaves them
  // untouched, where new[]() would write every byte of the arena at start.
  bytes_.reset(static_cast<std::uint8_t*>(std::calloc(size_bytes ? size_bytes : 1, 1)));
  // A zero size still asks for one byte, so null here means failure.
  if (!bytes_) throw std::bad_alloc();
}

void Memory::FreeArena::operator()(std::uint8_t* bytes) const { std::free(bytes); }

void Memory::Write16(FarAddress a, std::uint16_t v) {
  Write8(a, static_cast<std::uint8_t>(v));
  Write8(a.PlusOffset(1), static_cast<std::uint8_t>(v >> 8));
}

// Low word first: 12345678h at offset FFFEh puts 78h, 56h at FFFEh and FFFFh, then 34h, 12h at 0
// and 1.
void Memory::Write32(FarAddress a, std::uint32_t v) {
  Write16(a, static_cast<std::uint16_t>(v));
  Write16(a.PlusOffset(2), static_cast<std::uint16_t>(v >> 16));
}

void Memory::WriteFar(FarAddress a, FarAddress v) {
  Write16(a, v.offset);
  Write16(a.PlusOffset(2), static_cast<std::uint16_t>(v.segment));
}

void Memory::CopyIn(std::uint64_t linear, std::span<const std::uint8_t> source) {
  // The comparison comes first because size_ - linear would wrap to a huge count for a start past
  // the end.
  const std::uint64_t inside = linear < size_ ? std::min<std::uint64_t>(source.size(), size_ - linear) : 0;
  for (std::uint64_t i = 0; i < inside; ++i) {
    std::atomic_ref<std::uint8_t>(bytes_[linear + i]).store(source[i], std::memory_order_relaxed);
  }
}

void Memory::CopyOut(std::uint64_t linear, std::span<std::uint8_t> destination) const {
  const std::uint64_t inside = linear < size_ ? std::min<std::uint64_t>(destination.size(), size_ - linear) : 0;
  for (std::uint64_t i = 0; i < inside; ++i) {
    destination[i] = std::atomic_ref<std::uint8_t>(bytes_[linear + i]).load(std::memory_order_relaxed);
  }
  std::fill(destination.begin() + static_cast<std::ptrdiff_t>(inside), destination.end(), kSilentByte);
}

void Memory::Fill(std::uint64_t linear, std::uint64_t count, std::uint8_t v) {
  // A start at or past the end leaves the loop nothing to do.
  const std::uint64_t end = std::min(size_, linear + count);
  for (std::uint64_t i = linear; i < end; ++i) WriteLinear8(i, v);
}

}  // namespace pc
