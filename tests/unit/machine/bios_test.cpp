// The BIOS data area as a program finds it, the keyboard buffer and the video fields.
#include <cstdint>
#include <optional>

#include <gtest/gtest.h>

#include "unit/machine/machine_fixture.h"

namespace {

using machine_test::TestPc;
using pc::FarAddress;

std::uint16_t Field16(TestPc& pc, std::uint16_t offset) { return pc.machine.memory().Read16(FarAddress{0x40, offset}); }

TEST(BiosTest, PrinterPortsFollowTheMachineSetting) {
  struct Case {
    const char* setting;
    std::uint16_t bases[4];
    int printers;  // bits 14-15 of the equipment word
  };
  const Case cases[] = {
      {"", {0x378, 0, 0, 0}, 1},
      {"lpt=none", {0, 0, 0, 0}, 0},
      {"lpt=3BC,378,278", {0x3BC, 0x378, 0x278, 0}, 3},
      {"lpt=378,278,3BC,2BC", {0x378, 0x278, 0x3BC, 0x2BC}, 3},  // the field counts up to 3
  };
  for (const Case& c : cases) {
    TestPc pc(pc::ClockMode::kFast, c.setting);
    for (int n = 1; n <= 4; ++n) {
      EXPECT_EQ(pc.machine.bios().PrinterPortBase(n), c.bases[n - 1]) << c.setting << " LPT" << n;
      EXPECT_EQ(Field16(pc, static_cast<std::uint16_t>(pc::kBdaPrinterPorts + 2 * (n - 1))), c.bases[n - 1]);
    }
    EXPECT_EQ(Field16(pc, pc::kBdaEquipment) >> 14, c.printers) << c.setting;
  }
}

TEST(BiosTest, TextModeAtPowerOn) {
  struct Case {
    const char* setting;
    std::uint8_t mode;
    std::uint32_t text_segment;
    std::uint16_t cursor_shape;
  };
  for (const Case& c :
       {Case{"", 3, pc::kColourTextSegment, 0x0607}, Case{"video=herc", 7, pc::kMonoTextSegment, 0x0B0C}}) {
    TestPc pc(pc::ClockMode::kFast, c.setting);
    pc::Bios& bios = pc.machine.bios();
    EXPECT_EQ(bios.VideoMode(), c.mode) << c.setting;
    EXPECT_EQ(pc.machine.memory().Read8(FarAddress{0x40, pc::kBdaVideoMode}), c.mode);
    EXPECT_EQ(bios.TextSegment(), c.text_segment);
    EXPECT_EQ(bios.ScreenColumns(), 80);
    EXPECT_EQ(Field16(pc, pc::kBdaScreenColumns), 80);
    EXPECT_EQ(bios.ScreenRows(), 25);
    EXPECT_EQ(bios.CursorShape(), c.cursor_shape);
    EXPECT_EQ(Field16(pc, pc::kBdaMemoryKb), 640);
    // The screen is blank: blanks in light grey on black.
    EXPECT_EQ(pc.machine.memory().Read16(FarAddress{c.text_segment, 0}), 0x0720);
    EXPECT_EQ(pc.machine.memory().Read16(FarAddress{c.text_segment, 3998}), 0x0720);
    std::uint8_t column = 9, row = 9;
    bios.GetCursorPosition(column, row);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(row, 0);
  }
}

TEST(BiosTest, VideoServicesWriteTheDataArea) {
  TestPc pc;
  pc::Bios& bios = pc.machine.bios();
  bios.SetCursorPosition(12, 7);
  EXPECT_EQ(Field16(pc, pc::kBdaCursorPositions), 0x070C);  // column low, row high
  bios.SetCursorShape(pc::kCursorHidden);
  EXPECT_EQ(Field16(pc, pc::kBdaCursorShape), pc::kCursorHidden);
  pc.machine.memory().Write8(FarAddress{pc::kColourTextSegment, 100}, 'Z');
  bios.SetVideoMode(3);  // setting a mode clears the screen and homes the cursor
  EXPECT_EQ(pc.machine.memory().Read8(FarAddress{pc::kColourTextSegment, 100}), ' ');
  EXPECT_EQ(Field16(pc, pc::kBdaCursorPositions), 0);
  EXPECT_EQ(bios.CursorShape(), 0x0607);
}

TEST(BiosTest, KeyBufferHoldsFifteenKeysInOrderAndWraps) {
  TestPc pc;
  pc::Bios& bios = pc.machine.bios();
  EXPECT_FALSE(bios.PeekKey());
  EXPECT_FALSE(bios.TakeKey());
  for (std::uint16_t k = 1; k <= 15; ++k) EXPECT_TRUE(bios.PushKey(k)) << k;
  EXPECT_FALSE(bios.PushKey(16));  // a ring of 16 words keeps one free
  EXPECT_EQ(bios.PeekKey(), std::optional<std::uint16_t>(1));
  EXPECT_EQ(bios.PeekKey(), std::optional<std::uint16_t>(1));  // peek leaves it there
  for (std::uint16_t k = 1; k <= 10; ++k) EXPECT_EQ(bios.TakeKey(), std::optional<std::uint16_t>(k));
  for (std::uint16_t k = 16; k <= 25; ++k) EXPECT_TRUE(bios.PushKey(k)) << k;  // round the end of the ring
  EXPECT_FALSE(bios.PushKey(26));
  for (std::uint16_t k = 11; k <= 25; ++k) EXPECT_EQ(bios.TakeKey(), std::optional<std::uint16_t>(k));
  EXPECT_FALSE(bios.TakeKey());
  // Head and tail stay within 001Eh..003Dh of the data area.
  for (std::uint16_t field : {pc::kBdaKeyHead, pc::kBdaKeyTail}) {
    EXPECT_GE(Field16(pc, field), pc::kBdaKeyBuffer);
    EXPECT_LT(Field16(pc, field), pc::kBdaKeyBuffer + 32);
  }
}

}  // namespace
