/*
 * Implements BIOS services on state kept in the emulated data area, not in members, so a program
 * that changes a field there changes what the next call sees. Construction fills that area, clears
 * the text screen and hooks the clock vector; from then on each clock interrupt advances the tick
 * count. Keys pass through a ring in the same area: PushKey writes at the tail, TakeKey reads at
 * the head.
 */
#include "platform/machine/bios.h"

#include <algorithm>

namespace pc {

Bios::Bios(Memory& memory, Cpu& cpu, PortAccess& io, const MachineSettings& settings)
    : memory_(memory), cpu_(cpu), io_(io) {
  for (std::size_t i = 0; i < 4; ++i) {
    const std::uint16_t base = i < settings.lpt.size() ? settings.lpt[i] : 0;
    memory_.Write16(Field(static_cast<std::uint16_t>(kBdaPrinterPorts + 2 * i)), base);
  }
  // Bits 14-15 count the printers; four ports still count as three there.
  const std::uint16_t printers = static_cast<std::uint16_t>(std::min<std::size_t>(settings.lpt.size(), 3) << 14);
  // Two printers give 0x8000 and a word of 0x8021; four are capped at three and give 0xC021.
  memory_.Write16(Field(kBdaEquipment), static_cast<std::uint16_t>(printers | 0x0020 | 0x0001));
  memory_.Write16(Field(kBdaMemoryKb), 640);
  memory_.Write16(Field(kBdaKeyBufferStart), kBdaKeyBuffer);
  // The end offset is exclusive: 16 words from 001Eh end at 003Eh. Equal head and tail, as set
  // below, mean an empty ring.
  memory_.Write16(Field(kBdaKeyBufferEnd), kBdaKeyBuffer + 32);
  memory_.Write16(Field(kBdaKeyHead), kBdaKeyBuffer);
  memory_.Write16(Field(kBdaKeyTail), kBdaKeyBuffer);
  memory_.Write8(Field(kBdaScreenRows), 24);
  SetVideoMode(settings.video == VideoAdapter::kHercules ? 7 : 3);
  cpu_.SetVector(0x08, cpu_.RegisterHandler("BIOS clock tick", [this] { ClockTick(); }));
}

void Bios::ClockTick() {
  std::uint32_t ticks = TickCount() + 1;
  // A count of 0x1800AF becomes 0 here. The midnight flag is set, not counted, so two midnights in
  // a row look like one.
  if (ticks >= kTicksPerDay) {
    ticks = 0;
    memory_.Write8(Field(kBdaMidnight), 1);
  }
  memory_.Write32(Field(kBdaTickCount), ticks);
  cpu_.Interrupt(0x1C);  // the user timer hook, an IRET unless a program took it
  io_.Out(kPicCommand, kPicEndOfInterrupt);
}

bool Bios::PushKey(std::uint16_t key_word) {
  const std::uint16_t start = memory_.Read16(Field(kBdaKeyBufferStart));
  const std::uint16_t end = memory_.Read16(Field(kBdaKeyBufferEnd));
  const std::uint16_t tail = memory_.Read16(Field(kBdaKeyTail));
  std::uint16_t next = static_cast<std::uint16_t>(tail + 2);
  // From tail 003Ch the next slot would be 003Eh, the end, so it wraps to 001Eh. If the head is
  // there, the key is refused before anything is written: a tail moved onto the head would make a
  // full ring look empty.
  if (next >= end) next = start;
  if (next == memory_.Read16(Field(kBdaKeyHead))) return false;
  memory_.Write16(Field(tail), key_word);
  memory_.Write16(Field(kBdaKeyTail), next);
  return true;
}

std::optional<std::uint16_t> Bios::PeekKey() const {
  const std::uint16_t head = memory_.Read16(Field(kBdaKeyHead));
  if (head == memory_.Read16(Field(kBdaKeyTail))) return std::nullopt;
  return memory_.Read16(Field(head));
}

std::optional<std::uint16_t> Bios::TakeKey() {
  const std::uint16_t head = memory_.Read16(Field(kBdaKeyHead));
  if (head == memory_.Read16(Field(kBdaKeyTail))) return std::nullopt;
  const std::uint16_t key = memory_.Read16(Field(head));
  std::uint16_t next = static_cast<std::uint16_t>(head + 2);
  if (next >= memory_.Read16(Field(kBdaKeyBufferEnd))) next = memory_.Read16(Field(kBdaKeyBufferStart));
  memory_.Write16(Field(kBdaKeyHead), next);
  return key;
}

void Bios::SetVideoMode(std::uint8_t mode) {
  memory_.Write8(Field(kBdaVideoMode), mode);
  const bool wide = mode >= 2;
  memory_.Write16(Field(kBdaScreenColumns), wide ? 80 : 40);
  const std::uint64_t base = std::uint64_t{mode == 7 ? kMonoTextSegment : kColourTextSegment} * 16;
  // Clears 2000 cells whatever the mode, so a 40-column mode clears more than one screen.
  for (std::uint64_t cell = 0; cell < 80 * 25; ++cell) {
    memory_.WriteLinear8(base + cell * 2, ' ');
    memory_.WriteLinear8(base + cell * 2 + 1, 0x07);
  }
  SetCursorPosition(0, 0);
  SetCursorShape(mode == 7 ? 0x0B0C : 0x0607);
}

void Bios::GetCursorPosition(std::uint8_t& column, std::uint8_t& row) const {
  column = memory_.Read8(Field(kBdaCursorPositions));
  row = memory_.Read8(Field(kBdaCursorPositions + 1));
}

void Bios::SetCursorPosition(std::uint8_t column, std::uint8_t row) {
  memory_.Write8(Field(kBdaCursorPositions), column);
  memory_.Write8(Field(kBdaCursorPositions + 1), row);
}

void Bios::SetCursorShape(std::uint16_t start_end) {
  // The data area keeps the end line in the low byte and the start line in the high byte.
  memory_.Write16(Field(kBdaCursorShape), start_end);
}

}  // namespace pc
