// The CGA status register: its retrace bits over emulated time and its port.
#include "platform/machine/cga_status.h"

#include <gtest/gtest.h>

#include <vector>

#include "unit/machine/machine_fixture.h"

namespace {

TEST(CgaStatus, RetraceBitsFollowTheBeam) {
  struct Case {
    std::uint64_t time;
    std::uint8_t status;
  };
  constexpr std::uint64_t kLine = pc::kCgaLineClocks;
  constexpr std::uint64_t kFrame = kLine * pc::kCgaFrameLines;
  const std::vector<Case> cases = {
      {0, 0x00},   // line 0 starts with the display on
      {67, 0x00},  // last clock before the horizontal retrace
      {68, 0x01},  // retrace: the last 8 clocks of the line
      {75, 0x01},
      {76, 0x00},                // the next line
      {223 * kLine + 70, 0x01},  // the last line before the vertical retrace
      {224 * kLine, 0x08},       // vertical retrace from line 224
      {224 * kLine + 70, 0x09},  // the horizontal sync goes on inside it
      {239 * kLine + 10, 0x08},  // its 16th and last line
      {240 * kLine, 0x00},
      {kFrame, 0x00},  // the next frame
      {kFrame + 224 * kLine + 1, 0x08},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(pc::CgaStatus::StatusAt(c.time), c.status);
  }
  // About a tenth of the time is horizontal retrace; a line is 15.7 kHz.
  int set = 0;
  for (std::uint64_t t = 0; t < kFrame; ++t) set += pc::CgaStatus::StatusAt(t) & 1;
  EXPECT_NEAR(static_cast<double>(set) / kFrame, 0.105, 0.001);
  EXPECT_NEAR(static_cast<double>(pc::kPitClockHz) / kLine, 15700.0, 5.0);
}

TEST(CgaStatus, ClaimsPort3DAhForItsLifetime) {
  machine_test::TestPc pc(pc::ClockMode::kFast, "video=cga");
  pc::Machine& machine = pc.machine;
  EXPECT_EQ(machine.In(pc::kCgaStatusPort), 0xFF);  // nothing there yet
  {
    pc::CgaStatus cga(machine);
    // Successive reads advance the fast clock one PIT clock each: within a line bit 0 is
    // seen both clear and set, and the value is never FFh.
    int set = 0, clear = 0;
    for (int i = 0; i < 2 * static_cast<int>(pc::kCgaLineClocks); ++i) {
      const std::uint8_t status = machine.In(pc::kCgaStatusPort);
      EXPECT_EQ(status & ~0x09, 0);
      (status & 1 ? set : clear) += 1;
    }
    EXPECT_GT(set, 0);
    EXPECT_GT(clear, set);
    machine.Out(pc::kCgaStatusPort, 0x55);  // read-only: ignored
  }
  EXPECT_EQ(machine.In(pc::kCgaStatusPort), 0xFF);
}

}  // namespace
