// The graphic screen's status refresh on a VGA: what is drawn right after the static screen,
// erase and redraw of a changed value, the bar grown and shortened by the changed part, and
// the oscilloscope's refresh every 200 dots.
#include "display/graphic_screen.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/machine/pic.h"
#include "platform/machine/pit.h"
#include "unit/machine/machine_fixture.h"

namespace {

struct GraphicRig {
  GraphicRig() : pc(pc::ClockMode::kFast, "video=vga"), disk(pc.machine), params(pc.machine, disk) {
    vox::WritableTransportState(transport).SoundStart = pc::FarAddress{0x10000, 0};
    vox::WritableTransportState(transport).SoundLength = 100000;
    vox::WritableTransportState(transport).Speed = 8000;
    screen.RegisterLinkedDrivers();
    screen.OpenGraphics();
    screen.SetupLayout();
    screen.DrawStaticScreen();
  }
  std::uint8_t Pixel(int x, int y) { return pc.machine.graphics()->Pixel(x, y); }
  // A value field at y 35 as it looks: `characters` cells of 8 by 8 from x, '#' where a pixel
  // does not show the background colour (the erase colour, 4, shows red like the background).
  std::string Field(int x, int characters) {
    const pc::FrameView frame = pc.machine.graphics()->Frame();
    std::string pixels;
    for (int y = 35; y < 43; ++y) {
      for (int column = x; column < x + 8 * characters; ++column) {
        pixels += frame.palette[Pixel(column, y)] == frame.palette[0] ? '.' : '#';
      }
    }
    return pixels;
  }
  bool Blank(const std::string& field) { return field.find('#') == std::string::npos; }
  void ShowAt(std::int32_t position) {
    transport.SeekPosition(position);
    screen.RefreshStatus();
  }

  machine_test::TestPc pc;
  vox::DiskDrv disk;
  vox::ParamList params;
  vox::PlayerSettings player;
  vox::Transport transport{pc.machine};
  vox::ProgramState program = [] {
    vox::ProgramState state;
    state.FreeMemoryAtStart = 500000;  // the main flow's figure for the memory line
    return state;
  }();
  std::uint16_t pause_step = 0;
  vox::GraphicScreen screen{pc.machine, disk, params, player, transport, program, pause_step};
};

constexpr int kPositionX = 100, kRatioX = 300, kSpeedX = 500;
constexpr std::uint8_t kBackground = 0, kLightGreen = 10;

TEST(GraphicScreen, ZeroValuesAreNotDrawnUntilTheyChange) {
  GraphicRig rig;
  EXPECT_EQ(rig.pause_step, 320);
  rig.ShowAt(0);
  EXPECT_TRUE(rig.Blank(rig.Field(kPositionX, 9)));  // 0 equals the cleared last value
  EXPECT_TRUE(rig.Blank(rig.Field(kRatioX, 3)));
  EXPECT_FALSE(rig.Blank(rig.Field(kSpeedX, 5)));  // 8000 is not
  EXPECT_EQ(rig.Pixel(10, 290), kLightGreen);      // the bar is still all checker
  EXPECT_EQ(rig.Pixel(11, 290), kBackground);
  rig.ShowAt(1000);  // 1 %: the first non-zero values
  EXPECT_FALSE(rig.Blank(rig.Field(kPositionX, 9)));
  EXPECT_FALSE(rig.Blank(rig.Field(kRatioX, 3)));
}

TEST(GraphicScreen, ChangedValueIsErasedAndRedrawn) {
  GraphicRig moved, fresh;
  moved.ShowAt(58888);
  moved.ShowAt(10000);
  fresh.ShowAt(10000);
  EXPECT_EQ(moved.Field(kPositionX, 9), fresh.Field(kPositionX, 9));
  EXPECT_EQ(moved.Field(kRatioX, 3), fresh.Field(kRatioX, 3));
  // After a shell the static screen is drawn again and every value with it.
  moved.screen.DrawStaticScreen();
  EXPECT_TRUE(moved.Blank(moved.Field(kPositionX, 9)));
  moved.screen.RefreshStatus();
  EXPECT_EQ(moved.Field(kPositionX, 9), fresh.Field(kPositionX, 9));
}

TEST(GraphicScreen, BarGrowsSolidAndASeekBackRestoresTheChecker) {
  GraphicRig rig;
  rig.ShowAt(50000);  // half of 620 pixels: the played part ends at x 10 + 310
  for (int x : {10, 11, 200, 201, 320}) EXPECT_EQ(rig.Pixel(x, 291), kLightGreen) << x;
  EXPECT_EQ(rig.Pixel(322, 291), kBackground);  // checker beyond: (x + y) odd
  EXPECT_EQ(rig.Pixel(10, 310), kLightGreen);
  rig.ShowAt(10000);  // back to 62 pixels: x 72 on is checker again
  EXPECT_EQ(rig.Pixel(71, 291), kLightGreen);
  EXPECT_EQ(rig.Pixel(72, 291), kBackground);
  EXPECT_EQ(rig.Pixel(201, 291), kLightGreen);
  EXPECT_EQ(rig.Pixel(200, 291), kBackground);
  EXPECT_EQ(rig.Pixel(630, 310), kLightGreen);  // the bar's far corner never moved
}

TEST(GraphicScreen, EmptySampleShowsNoRatioAndNoBar) {
  GraphicRig rig;
  vox::WritableTransportState(rig.transport).SoundLength = 0;
  rig.screen.RefreshStatus();
  EXPECT_TRUE(rig.Blank(rig.Field(kRatioX, 3)));
  EXPECT_EQ(rig.Pixel(11, 290), kBackground);
}

TEST(GraphicScreen, AnEndDuringTheTwoHundredthDotStillGetsItsRefresh) {
  GraphicRig rig;
  rig.transport.SeekPosition(50000);  // the refresh draws 50 %
  // A timer tick many times a dot ends the loop while the 200th dot is drawn, as Esc would.
  pc::Machine& machine = rig.pc.machine;
  machine.cpu().SetVector(pc::kIrqVectorBase, machine.cpu().RegisterHandler("end at dot 200", [&] {
    if (rig.screen.ScopeColumn == rig.screen.Layout.ScopeLeft + 200) vox::WritableTransportState(rig.transport).Ended = true;
    machine.Out(pc::kPicCommand, pc::kPicEndOfInterrupt);
  }));
  constexpr std::uint16_t kDivisor = 10;  // PIT clocks between ticks: a pixel write takes about 60
  machine.Out(pc::kPitCommand, 0x34);     // channel 0, low then high byte, rate generator
  machine.Out(pc::kPitChannel0, kDivisor);
  machine.Out(pc::kPitChannel0, 0);
  rig.screen.RunOscilloscope();
  EXPECT_EQ(rig.screen.ScopeColumn, rig.screen.Layout.ScopeLeft + 200);
  EXPECT_FALSE(rig.Blank(rig.Field(kRatioX, 3)));
}

}  // namespace
