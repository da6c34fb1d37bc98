// Where presenters put the picture: the mode's aspect on a square-pixel surface, whole-factor
// scaling in a window, the terminal's cells; and which PC keys a window's keys are.
#include <gtest/gtest.h>

#include "platform/host/graphics/graphics_presenter.h"
#include "platform/host/media/sdl_window.h"
#include "platform/host/media/terminal_graphics.h"
#include "platform/machine/scan_codes.h"
#include "unit/presenters/fake_adapter.h"

#ifdef VOXTANE_HAVE_SDL2
#include <SDL.h>
#endif

namespace {

using host::Placement;

TEST(PresenterLayout, ModesAreShownWithTheirMonitorAspect) {
  struct Case {
    int width, height;
    double aspect;
    int shown_width, shown_height;
  };
  for (const Case& c : {Case{640, 480, 4.0 / 3, 640, 480},
                        Case{640, 350, 4.0 / 3, 640, 480},
                        Case{640, 200, 4.0 / 3, 640, 480},
                        Case{720, 348, 4.0 / 3, 720, 540}}) {
    presenter_test::FakeAdapter adapter(c.width, c.height, c.aspect);
    int width = 0, height = 0;
    host::DisplaySize(adapter.Frame(), width, height);
    EXPECT_EQ(width, c.shown_width) << c.width << "x" << c.height;
    EXPECT_EQ(height, c.shown_height) << c.width << "x" << c.height;
  }
}

TEST(PresenterLayout, WindowScalesByWholeFactorsCentredAndShrinksWhenSmall) {
  struct Case {
    int surface_width, surface_height;
    Placement expected;
  };
  for (const Case& c : {Case{640, 480, {0, 0, 640, 480}},        // exactly
                        Case{1280, 1024, {0, 32, 1280, 960}},    // twice, centred vertically
                        Case{1900, 1000, {310, 20, 1280, 960}},  // limited by the height
                        Case{1279, 959, {319, 239, 640, 480}},   // just short of twice: once
                        Case{320, 400, {0, 80, 320, 240}}}) {    // smaller than the picture
    EXPECT_EQ(host::FitWholeScale(640, 480, c.surface_width, c.surface_height), c.expected)
        << c.surface_width << "x" << c.surface_height;
  }
  EXPECT_EQ(host::FitWholeScale(640, 480, 0, 0), Placement{});
}

// A mode whose pixels are not square at 4:3 is scaled by whole factors up to at least the
// window's size, then smoothly down to it: every row the same height before the last step,
// which only blends block edges. A whole multiple needs no smoothing.
TEST(PresenterLayout, WindowScalesUnevenModesByWholeFactorsThenSmoothly) {
  struct Case {
    int width, height;
    Placement place;
    host::SharpScale expected;
  };
  for (const Case& c : {Case{640, 480, {0, 0, 1280, 960}, {2, 2, false}},  // VGA twice
                        Case{640, 350, {0, 0, 640, 480}, {1, 2, true}},    // EGA: 700 rows to 480
                        Case{640, 350, {0, 0, 1280, 960}, {2, 3, true}},   // 1050 rows to 960
                        Case{640, 200, {0, 0, 640, 480}, {1, 3, true}},    // CGA: 600 to 480
                        Case{720, 348, {0, 0, 720, 540}, {1, 2, true}},    // Hercules: 696 to 540
                        Case{640, 480, {0, 0, 320, 240}, {1, 1, true}},    // shrunk: smoothly
                        Case{640, 350, {}, {1, 1, false}}}) {
    EXPECT_EQ(host::SharpScaleFor(c.width, c.height, c.place), c.expected)
        << c.width << "x" << c.height << " in " << c.place.width << "x" << c.place.height;
  }
}

TEST(PresenterLayout, TerminalCellsKeepTheAspectAndShowTheWholeScreenAt80x24) {
  presenter_test::FakeAdapter vga(640, 480), ega(640, 350);
  // Symbols fill the terminal: 24 rows of cells twice as high as wide hold 64 columns of 4:3.
  host::TerminalLayout symbols = host::LayOutInTerminal(vga.Frame(), {80, 24, 0, 0}, false);
  EXPECT_EQ(symbols.cells, (Placement{8, 0, 64, 24}));
  EXPECT_EQ(host::LayOutInTerminal(ega.Frame(), {80, 24, 0, 0}, false).cells, symbols.cells);
  // A wide terminal: limited by its height, centred.
  EXPECT_EQ(host::LayOutInTerminal(vga.Frame(), {200, 50, 0, 0}, false).cells, (Placement{33, 0, 133, 50}));
  // Images keep the last row free and take whole cells of the reported pixel size.
  host::TerminalLayout image = host::LayOutInTerminal(vga.Frame(), {160, 50, 12, 24}, true);
  EXPECT_EQ(image.cells, (Placement{15, 0, 130, 49}));  // 1568x1176 fills 1920x1176
  EXPECT_EQ(image.image_width_px, 130 * 12);
  EXPECT_EQ(image.image_height_px, 49 * 24);
  // A terminal that takes images of at most 1000x980 (xterm's default) gets no larger one.
  host::TerminalLayout capped = host::LayOutInTerminal(vga.Frame(), {160, 50, 12, 24, 1000, 980}, true);
  EXPECT_EQ(capped.cells, (Placement{38, 9, 83, 31}));  // 996x744: the width is the limit
  EXPECT_LE(capped.image_width_px, 1000);
  EXPECT_LE(capped.image_height_px, 980);
  EXPECT_EQ(host::LayOutInTerminal(vga.Frame(), {160, 50, 12, 24, 1000, 980}, false).cells,
            host::LayOutInTerminal(vga.Frame(), {160, 50, 12, 24}, false).cells);  // symbols: no limit
  host::TerminalLayout small = host::LayOutInTerminal(vga.Frame(), {80, 24, 10, 20}, true);
  EXPECT_LE(small.cells.height, 23);
  EXPECT_LE(small.image_width_px, 800);
  EXPECT_NEAR(static_cast<double>(small.image_width_px) / small.image_height_px, 4.0 / 3, 0.05);
}

TEST(PresenterLayout, TerminalPictureStaysSmallWhateverSizeTheTerminalReports) {
  // The picture is kept as a raster of the shown size: RGBA of image pixels, or 8x8 a cell for
  // symbols. However large the terminal says it is, that stays a few megabytes.
  presenter_test::FakeAdapter vga(640, 480), herc(720, 348);
  constexpr std::int64_t kLimitBytes = 16 << 20;
  struct Case {
    host::TerminalCellSize size;
    bool image;
  };
  const Case cases[] = {
      {{2, 3, 32767, 21845}, true},   // 65535x65535 pixels in a 2x3 window
      {{1, 1, 65535, 65535}, true},   // a 1x1 window of 65535x65535 pixels
      {{10000, 10000, 6, 6}, true},   // cells of 6x6 pixels, 60000 pixels square
      {{65535, 65535, 0, 0}, false},  // symbols: the most cells a terminal can say
      {{10000, 10000, 0, 0}, false},
      {{2, 3, 32767, 21845}, false},
  };
  for (const Case& c : cases) {
    for (const auto* adapter : {&vga, &herc}) {
      const host::TerminalLayout layout = host::LayOutInTerminal(adapter->Frame(), c.size, c.image);
      const std::int64_t raster_width =
          static_cast<std::int64_t>(layout.cells.width) * (c.image ? layout.cell_width_px : 8);
      const std::int64_t raster_height =
          static_cast<std::int64_t>(layout.cells.height) * (c.image ? layout.cell_height_px : 8);
      EXPECT_LE(raster_width * raster_height * 4, kLimitBytes)
          << c.size.columns << "x" << c.size.rows << " cells of " << c.size.cell_width_px << "x"
          << c.size.cell_height_px << (c.image ? " as an image" : " as symbols");
      // Shown scaled into what fits: inside the terminal, centred, whole, its aspect kept.
      EXPECT_GE(layout.cells.width, 1);
      EXPECT_GE(layout.cells.height, 1);
      EXPECT_LE(layout.cells.x + layout.cells.width, c.size.columns);
      EXPECT_LE(layout.cells.y + layout.cells.height, c.size.rows);
      if (layout.cells.width > 100) {
        EXPECT_NEAR(static_cast<double>(raster_width) / static_cast<double>(raster_height) *
                        (c.image ? 1.0 : static_cast<double>(layout.cell_width_px) / layout.cell_height_px),
                    4.0 / 3,
                    0.05);
        EXPECT_GT(layout.cells.x, 0);
      }
    }
  }
}

TEST(PresenterLayout, TerminalDetectionTrustsAnswersOverTheEnvironment) {
  const std::string sixel_answer = "\x1b[?62;4;22c";
  const std::string plain_answer = "\x1b[?62;22c";
  const std::string kitty_answer = "\x1b_Gi=31;OK\x1b\\\x1b[?62;22c";
  using Mode = host::TerminalGraphicsMode;
  struct Case {
    std::vector<std::string> environment;
    std::string answers;
    bool answered;
    Mode expected;
  };
  const Case cases[] = {
      {{"TERM=xterm-256color"}, sixel_answer, true, Mode::kSixel},
      {{"TERM=xterm-256color"}, "\x1b[?2;0;1000;980S" + sixel_answer, true, Mode::kSixel},  // its image size first
      {{"TERM=xterm-256color"}, kitty_answer, true, Mode::kKitty},
      {{"TERM=xterm-256color"}, plain_answer, true, Mode::kSymbols},
      {{"TERM=mlterm"}, plain_answer, true, Mode::kSymbols},  // it says it has none after all
      {{"TERM=xterm-kitty"}, "", false, Mode::kKitty},        // no answer: the environment decides
      {{"TERM=foot"}, "", false, Mode::kSixel},
      {{"TERM=tmux-256color"}, "", false, Mode::kSymbols},
      {{"TERM_PROGRAM=iTerm.app"}, plain_answer, true, Mode::kIterm},
      {{"TERM_PROGRAM=iTerm.app", "TMUX=/tmp/tmux-0/default,1,0"}, plain_answer, true, Mode::kSymbols},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::DetectTerminalGraphics(c.environment, c.answers, c.answered), c.expected)
        << c.environment[0] << " answered " << c.answered;
  }
  EXPECT_TRUE(host::DeviceAttributesAnswered("junk\x1b[?1;2c"));
  EXPECT_FALSE(host::DeviceAttributesAnswered("\x1b[?1;2"));
  EXPECT_FALSE(host::DeviceAttributesAnswered("\x1b[?2;0;1000;980S"));
  EXPECT_TRUE(host::DeviceAttributesAnswered("\x1b[?2;0;1000;980S\x1b[?62;4c"));
  EXPECT_FALSE(host::DeviceAttributesAnswered("\x1b_Gi=31;OK\x1b\\"));
  // The largest sixel image, when the terminal says it.
  const struct {
    std::string answers;
    bool said;
    int width, height;
  } geometries[] = {
      {"\x1b[?2;0;1000;980S\x1b[?62;4;22c", true, 1000, 980},
      {"\x1b_Gi=31;OK\x1b\\\x1b[?2;0;4096;4096S", true, 4096, 4096},
      {"\x1b[?2;3;0S\x1b[?62;4;22c", false, 0, 0},  // an error status
      {"\x1b[?2;0;1000S", false, 0, 0},             // cut short
      {"\x1b[?2;0;0;980S", false, 0, 0},
      {"\x1b[?62;4;22c", false, 0, 0},
  };
  for (const auto& g : geometries) {
    int width = 0, height = 0;
    EXPECT_EQ(host::SixelGeometryAnswered(g.answers, &width, &height), g.said) << g.answers.substr(1);
    EXPECT_EQ(width, g.width);
    EXPECT_EQ(height, g.height);
  }
}

#ifdef VOXTANE_HAVE_SDL2
TEST(PresenterLayout, WindowKeysAreThePcKeysInTheSamePlace) {
  using Codes = std::vector<std::uint8_t>;
  struct Case {
    int scancode;
    bool down;
    Codes expected;
  };
  const Case cases[] = {
      {SDL_SCANCODE_ESCAPE, true, {pc::kScanEsc}},
      {SDL_SCANCODE_ESCAPE, false, {pc::BreakCode(pc::kScanEsc)}},
      {SDL_SCANCODE_RETURN, true, {pc::kScanEnter}},
      {SDL_SCANCODE_D, true, {pc::kScanD}},
      {SDL_SCANCODE_0, true, {pc::kScan0}},
      {SDL_SCANCODE_F11, true, {pc::kScanF11}},
      {SDL_SCANCODE_PAGEDOWN, true, {pc::kScanExtendedPrefix, pc::kScanPgDn}},  // the grey key
      {SDL_SCANCODE_KP_3, true, {pc::kScanPgDn}},                               // the keypad's
      {SDL_SCANCODE_HOME, false, {pc::kScanExtendedPrefix, pc::BreakCode(pc::kScanHome)}},
      {SDL_SCANCODE_LEFT, true, {pc::kScanExtendedPrefix, pc::kScanLeft}},
      {SDL_SCANCODE_RCTRL, true, {pc::kScanExtendedPrefix, pc::kScanCtrl}},
      {SDL_SCANCODE_LSHIFT, false, {pc::BreakCode(pc::kScanLeftShift)}},
      {SDL_SCANCODE_APPLICATION, true, {}},  // not on a PC keyboard of the time
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::ScanCodesForSdlKey(c.scancode, c.down), c.expected)
        << SDL_GetScancodeName(static_cast<SDL_Scancode>(c.scancode));
}
#endif

}  // namespace
