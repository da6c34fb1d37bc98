// The window manager and the file-manager front on a fresh machine's text memory: corrected
// coordinates and their beeps, frames and titles, the cells and console state that closing
// puts back, the heap the windows take, and the panel detection of the banner window.
#include "display/window_manager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "display/file_manager_front.h"
#include "display/mouse.h"
#include "display/text_cursor.h"
#include "platform/machine/sound_hardware.h"
#include "platform/machine/sound_renderer.h"
#include "unit/machine/machine_fixture.h"

namespace {

struct WindowRig {
  WindowRig() : video(pc.machine), windows(pc.machine, video) {
    windows.WindowInit();
    for (int row = 0; row < 25; ++row)
      for (int column = 0; column < 80; ++column)
        Put(column, row, static_cast<std::uint8_t>('a' + (row + column) % 26), 0x5A);
  }
  void Put(int column, int row, std::uint8_t character, std::uint8_t attribute) {
    pc::Memory& m = pc.machine.memory();
    m.Write8(pc::FarAddress{pc::kColourTextSegment, static_cast<std::uint16_t>((row * 80 + column) * 2)}, character);
    m.Write8(pc::FarAddress{pc::kColourTextSegment, static_cast<std::uint16_t>((row * 80 + column) * 2 + 1)},
             attribute);
  }
  std::vector<std::uint8_t> Cells() {
    std::vector<std::uint8_t> cells(4000);
    pc.machine.memory().CopyOut(std::uint64_t{pc::kColourTextSegment} * 16, cells);
    return cells;
  }
  std::uint8_t Char(int column, int row) { return pc.ScreenChar(column, row); }
  std::uint8_t Attr(int column, int row) { return pc.ScreenAttribute(column, row); }
  pc::Console& console() { return pc.machine.console(); }

  // The beeps heard while `action` runs: the speaker rendered as the sound card gets it, and
  // each stretch of sound as (start, length) in milliseconds from the first one.
  template <typename F>
  std::vector<std::pair<double, double>> Beeps(F action) {
    pc::SoundHardware sound(pc.machine);
    pc::SoundRenderer renderer(kRateHz, pc.machine.Now());
    renderer.AddChannel(pc::OutputKind::kSpeaker, &sound.speaker());
    action();
    std::vector<float> frames(renderer.FramesUntil(pc.machine.Now() + pc::kPitClockHz / 10));
    {
      std::lock_guard lock(pc.machine.bus().Lock());
      renderer.Render(frames);
    }
    // 5 ms blocks, loud when they reach half the loudest one (the output stage's decay after a
    // beep stays below that).
    constexpr std::size_t kBlock = kRateHz / 200;
    std::vector<float> peaks;
    for (std::size_t at = 0; at + kBlock <= frames.size(); at += kBlock) {
      float peak = 0;
      for (std::size_t i = at; i < at + kBlock; ++i) peak = std::max(peak, std::abs(frames[i]));
      peaks.push_back(peak);
    }
    const float loudest = peaks.empty() ? 0.0f : *std::max_element(peaks.begin(), peaks.end());
    std::vector<std::pair<double, double>> bursts;
    bool loud_before = false;
    double first = -1;
    for (std::size_t block = 0; block < peaks.size(); ++block) {
      const std::size_t at = block * kBlock;
      const bool loud = loudest > 0.05f && peaks[block] > 0.5f * loudest;
      const double ms = static_cast<double>(at) * 1000.0 / kRateHz;
      if (loud && !loud_before) {
        if (first < 0) first = ms;
        bursts.emplace_back(ms - first, 0.0);
      }
      if (loud) bursts.back().second = ms + 5 - first - bursts.back().first;
      loud_before = loud;
    }
    return bursts;
  }

  static constexpr std::uint32_t kRateHz = 48000;
  machine_test::TestPc pc;
  vox::DirectVideo video;
  vox::WindowManager windows;
};

TEST(WindowManager, CoordinatesAreCorrectedAndTheCorrectionIsHeard) {
  struct Case {
    int x1, y1, x2, y2;
    int left, top, right, bottom;  // the frame's corners, screen columns and rows from 1
    bool corrected;
  };
  const Case cases[] = {
      {5, 4, 76, 15, 5, 4, 76, 15, false},
      {40, 5, 40, 10, 38, 5, 40, 10, true},    // x1 = x2 = 40: columns 38..40
      {0, 0, 100, 30, 1, 1, 80, 25, true},     // forced onto the screen
      {60, 20, 10, 5, 10, 5, 60, 20, true},    // swapped
      {1, 1, 2, 2, 1, 1, 4, 4, true},          // too narrow at the edge: x2 and y2 become 4
      {10, 24, 20, 25, 10, 23, 20, 25, true},  // too low: the top moves up
  };
  for (const Case& c : cases) {
    WindowRig rig;
    const auto beeps = rig.Beeps([&] { rig.windows.OpenWindow(c.x1, c.y1, c.x2, c.y2, ""); });
    SCOPED_TRACE(testing::Message() << c.x1 << "," << c.y1 << "," << c.x2 << "," << c.y2);
    EXPECT_EQ(rig.Char(c.left - 1, c.top - 1), 0xC9);
    EXPECT_EQ(rig.Char(c.right - 1, c.top - 1), 0xBB);
    EXPECT_EQ(rig.Char(c.left - 1, c.bottom - 1), 0xC8);
    EXPECT_EQ(rig.Char(c.right - 1, c.bottom - 1), 0xBC);
    EXPECT_EQ(rig.console().WindowLeft(), c.left);  // the interior, from 0
    EXPECT_EQ(rig.console().WindowBottom(), c.bottom - 2);
    if (!c.corrected) {
      EXPECT_TRUE(beeps.empty());
      continue;
    }
    // Three beeps of 120 ms, 100 ms and then 50 ms apart (5 ms blocks).
    ASSERT_EQ(beeps.size(), 3u);
    EXPECT_NEAR(beeps[0].second, 120, 6);
    EXPECT_NEAR(beeps[1].first, 220, 6);
    EXPECT_NEAR(beeps[2].first, 390, 6);
  }
}

TEST(WindowManager, OpenDrawsFrameTitleAndInteriorAndCloseRestoresEverything) {
  WindowRig rig;
  const std::vector<std::uint8_t> before = rig.Cells();
  const std::int64_t free_before = rig.pc.machine.runtime().FreeMemory();
  rig.console().SetWindow(2, 3, 70, 20);
  rig.console().GotoXY(7, 4);
  rig.console().SetTextAttribute(0x1E);
  rig.windows.FrameAttribute = 0x1B;
  rig.windows.InteriorAttribute = 0x1B;
  rig.windows.OpenWindow(5, 4, 76, 15, " Title ");

  EXPECT_EQ(rig.Char(4, 3), 0xC9);
  EXPECT_EQ(rig.Attr(4, 3), 0x1B);
  EXPECT_EQ(rig.Char(5, 3), 0xCD);
  // The title centred over the top line in its own attribute: (72 - 7) div 2 + 1 = column 33.
  EXPECT_EQ(rig.pc.ScreenRow(3, 4 + 32, 7), " Title ");
  EXPECT_EQ(rig.Attr(4 + 32, 3), 0x70);
  EXPECT_EQ(rig.Char(4 + 31, 3), 0xCD);
  EXPECT_EQ(rig.Char(4, 8), 0xBA);
  EXPECT_EQ(rig.Char(75, 8), 0xBA);
  EXPECT_EQ(rig.Char(40, 14), 0xCD);
  EXPECT_EQ(rig.pc.ScreenRow(8, 5, 70), std::string(70, ' '));
  EXPECT_EQ(rig.Attr(40, 8), 0x1B);
  EXPECT_EQ(rig.Char(3, 8), before[(8 * 80 + 3) * 2]);  // outside untouched
  EXPECT_EQ(rig.console().TextAttribute(), 0x1B);
  EXPECT_EQ(rig.console().WhereX(), 1);
  EXPECT_EQ(rig.console().WhereY(), 1);
  // The record, the title copy and the 72 x 12 saved cells are on the heap.
  EXPECT_EQ(free_before - rig.pc.machine.runtime().FreeMemory(), 48 + 8 + 72 * 12 * 2);
  EXPECT_EQ(rig.windows.WindowCount, 1);

  rig.console().Write("inside");
  rig.windows.CloseWindow();
  EXPECT_EQ(rig.Cells(), before);
  EXPECT_EQ(rig.console().WindowLeft(), 2);
  EXPECT_EQ(rig.console().WindowBottom(), 20);
  EXPECT_EQ(rig.console().WhereX(), 7);
  EXPECT_EQ(rig.console().WhereY(), 4);
  EXPECT_EQ(rig.console().TextAttribute(), 0x1E);
  EXPECT_EQ(rig.pc.machine.runtime().FreeMemory(), free_before);
  EXPECT_EQ(rig.windows.WindowCount, 0);
  rig.windows.CloseWindow();  // none open: nothing
  EXPECT_EQ(rig.Cells(), before);
}

TEST(WindowManager, TitleIsCutToTheTopLine) {
  WindowRig rig;
  rig.windows.OpenWindow(1, 1, 10, 5, "ABCDEFGHIJKLMN");
  EXPECT_EQ(rig.pc.ScreenRow(0, 0, 10),
            "\xC9"
            "ABCDEFGH"
            "\xBB");
}

TEST(WindowManager, CoveredWindowIsInactiveUntilTheTopOneCloses) {
  WindowRig rig;
  const std::vector<std::uint8_t> before = rig.Cells();
  rig.windows.OpenWindow(1, 1, 30, 10, "A");
  rig.windows.OpenWindow(20, 5, 60, 20, "B");
  EXPECT_EQ(rig.Char(0, 0), 0xDA);  // single line now
  EXPECT_EQ(rig.Char(0, 5), 0xB3);
  EXPECT_EQ(rig.Attr(14, 0), 0x70);  // the title in the frame attribute
  EXPECT_EQ(rig.Char(19, 4), 0xC9);
  rig.windows.CloseWindow();
  EXPECT_EQ(rig.Char(0, 0), 0xC9);  // on top again: double line
  EXPECT_EQ(rig.Char(40, 15), before[(15 * 80 + 40) * 2]);
  EXPECT_EQ(rig.console().WindowLeft(), 1);  // A's interior
  rig.windows.CloseWindow();
  EXPECT_EQ(rig.Cells(), before);
}

TEST(WindowManager, CloseAfterTheScreenWasResetPutsTheCellsBackWhereTheyWere) {
  // A shell clears the screen and makes it the console window; the window stays stacked.
  WindowRig rig;
  const std::vector<std::uint8_t> before = rig.Cells();
  rig.windows.OpenWindow(5, 4, 76, 15, "W");
  rig.windows.ResetScreenWindow();
  EXPECT_EQ(rig.pc.ScreenRow(10, 0, 80), std::string(80, ' '));
  EXPECT_EQ(rig.console().WindowRight(), 79);
  EXPECT_EQ(rig.console().TextAttribute(), 0x07);
  rig.console().Write("shell output");
  rig.windows.CloseWindow();
  const std::vector<std::uint8_t> after = rig.Cells();
  for (int row = 3; row <= 14; ++row) {
    for (int column = 4; column <= 75; ++column) {
      const int at = (row * 80 + column) * 2;
      ASSERT_EQ(after[at], before[at]) << column << "," << row;
      ASSERT_EQ(after[at + 1], before[at + 1]) << column << "," << row;
    }
  }
}

TEST(WindowManager, HeapTooSmallForTheSavedCellsIsRunError203) {
  machine_test::TestPc pc;
  vox::DirectVideo video(pc.machine);
  vox::WindowManager windows(pc.machine, video);
  windows.WindowInit();
  pc.machine.runtime().Allocate(static_cast<std::uint32_t>(pc.machine.runtime().FreeMemory() - 200));
  try {
    windows.OpenWindow(5, 4, 76, 15, "W");
    FAIL() << "no run-time error";
  } catch (const pc::RunError& error) {
    EXPECT_EQ(error.Number(), pc::kRunErrorHeapOverflow);
  }
}

TEST(WindowManager, CentreText) {
  WindowRig rig;
  rig.windows.SetTextWindow(6, 5, 75, 14);  // 70 columns
  const std::pair<std::string, std::string> cases[] = {
      {"abcd", std::string(33, ' ') + "abcd" + std::string(32, ' ')},
      {std::string(69, 'x'), std::string(69, 'x')},
      {std::string(70, 'x'), std::string(70, 'x')},  // not shorter than the window: unchanged
      {std::string(75, 'x'), std::string(75, 'x')},
      {"", std::string(69, ' ')},
  };
  for (const auto& [text, centred] : cases) EXPECT_EQ(rig.windows.CentreText(text), centred) << text;
}

// The banner window over a screen whose row 2 holds a panel's sides (or not).
TEST(FileManagerFront, BannerWindowTakesThePanelsColourAndFrame) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, std::uint8_t>> row2;  // column, character
    std::uint8_t colour;
    std::uint8_t right_side, bottom;
  };
  const Case cases[] = {
      {"left panel", {{0, 0xBA}, {39, 0xBD}}, 0x1B, 0xBD, 0xCA},
      {"right panel", {{40, 0xBA}, {79, 0xBD}}, 0x1B, 0xBD, 0xCA},
      {"left side only", {{0, 0xBA}}, 0x1B, 0xBA, 0xCD},
      {"right side only", {{39, 0xBD}}, 0x07, 0xBA, 0xCD},
      {"plain screen", {}, 0x07, 0xBA, 0xCD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WindowRig rig;
    for (const auto& [column, character] : c.row2) rig.Put(column, 2, character, 0x1B);
    vox::Mouse mouse(rig.pc.machine);
    vox::TextCursor screen(rig.pc.machine);
    vox::FileManagerFront front(rig.pc.machine, rig.windows, mouse, screen, "credit");
    front.SetScreenCells();
    const std::vector<std::uint8_t> before = rig.Cells();
    bool show_hints = true;
    front.ShowBannerWindow(show_hints);
    EXPECT_FALSE(show_hints);
    EXPECT_EQ(front.PanelColour, c.colour);
    EXPECT_EQ(rig.Attr(4, 3), c.colour);    // frame
    EXPECT_EQ(rig.Attr(40, 14), c.colour);  // bottom
    EXPECT_EQ(rig.Attr(40, 10), c.colour);  // interior
    EXPECT_EQ(rig.Char(75, 8), c.right_side);
    EXPECT_EQ(rig.Char(40, 14), c.bottom);
    EXPECT_EQ(rig.Char(4, 8), 0xBA);
    EXPECT_EQ(rig.pc.ScreenRow(3, 28, 24), " Voxtane for Multimedia ");  // (72 - 24) div 2 + 1 = 25
    EXPECT_EQ(rig.Attr(28, 3), 0x70);
    EXPECT_EQ(rig.pc.ScreenRow(4, 5, 70),
              std::string(13, ' ') + "PCSpeaker, COVOX and SoundBlaster Supported" + std::string(14, ' '));
    EXPECT_EQ(rig.console().WhereY(), 4);  // below the empty line: where "Playing:" goes
    front.FrontEnd();
    EXPECT_EQ(rig.Cells(), before);
  }
}

}  // namespace
