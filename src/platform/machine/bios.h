#pragma once
// The BIOS: its data area, the clock tick handler, the keyboard buffer and the video services.
#include <cstdint>
#include <optional>

#include "platform/machine/cpu.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/memory.h"
#include "platform/machine/port_bus.h"

namespace pc {

// Offsets in the data area at 0040:0000.
inline constexpr std::uint16_t kBdaPrinterPorts = 0x08;
inline constexpr std::uint16_t kBdaEquipment = 0x10;
inline constexpr std::uint16_t kBdaMemoryKb = 0x13;
inline constexpr std::uint16_t kBdaKeyboardFlags = 0x17;
inline constexpr std::uint16_t kBdaKeyHead = 0x1A;
inline constexpr std::uint16_t kBdaKeyTail = 0x1C;
inline constexpr std::uint16_t kBdaKeyBuffer = 0x1E;  // 16 words up to 003Dh
inline constexpr std::uint16_t kBdaVideoMode = 0x49;
inline constexpr std::uint16_t kBdaScreenColumns = 0x4A;
inline constexpr std::uint16_t kBdaCursorPositions = 0x50;
inline constexpr std::uint16_t kBdaCursorShape = 0x60;
inline constexpr std::uint16_t kBdaTickCount = 0x6C;
inline constexpr std::uint16_t kBdaMidnight = 0x70;
inline constexpr std::uint16_t kBdaKeyBufferStart = 0x80;
inline constexpr std::uint16_t kBdaKeyBufferEnd = 0x82;
inline constexpr std::uint16_t kBdaScreenRows = 0x84;  // rows minus one
inline constexpr std::uint32_t kTicksPerDay = 0x1800B0;
inline constexpr std::uint16_t kCursorHidden = 0x2000;

class Bios {
 public:
  Bios(Memory& memory, Cpu& cpu, PortAccess& io, const MachineSettings& settings);

  FarAddress Field(std::uint16_t offset) const { return FarAddress{kBiosDataSegment, offset}; }
  std::uint32_t TickCount() const { return memory_.Read32(Field(kBdaTickCount)); }
  std::uint16_t PrinterPortBase(int n) const {
    return memory_.Read16(Field(static_cast<std::uint16_t>(kBdaPrinterPorts + 2 * (n - 1))));
  }

  // The keyboard buffer, a ring of 16 words of which 15 can hold keys.
  bool PushKey(std::uint16_t key_word);          // false when the buffer is full
  std::optional<std::uint16_t> PeekKey() const;  // INT 16h function 01h
  std::optional<std::uint16_t> TakeKey();        // INT 16h function 00h without its wait

  // Video service (INT 10h).
  std::uint8_t VideoMode() const { return memory_.Read8(Field(kBdaVideoMode)); }
  void SetVideoMode(std::uint8_t mode);  // function 00h: clears the text screen
  std::uint16_t ScreenColumns() const { return memory_.Read16(Field(kBdaScreenColumns)); }
  std::uint8_t ScreenRows() const { return static_cast<std::uint8_t>(memory_.Read8(Field(kBdaScreenRows)) + 1); }
  std::uint32_t TextSegment() const { return VideoMode() == 7 ? kMonoTextSegment : kColourTextSegment; }
  void GetCursorPosition(std::uint8_t& column, std::uint8_t& row) const;  // function 03h, page 0
  void SetCursorPosition(std::uint8_t column, std::uint8_t row);          // function 02h
  std::uint16_t CursorShape() const { return memory_.Read16(Field(kBdaCursorShape)); }
  void SetCursorShape(std::uint16_t start_end);  // function 01h, CX

 private:
  void ClockTick();  // INT 08h

  Memory& memory_;
  Cpu& cpu_;
  PortAccess& io_;
};

}  // namespace pc
