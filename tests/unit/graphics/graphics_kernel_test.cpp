// The graphics kernel on a fresh machine: detection and initialisation per adapter, driver
// images and files, the drawing operations and the way to text mode and back.
#include <gtest/gtest.h>

#include <string>

#include "platform/machine/graphics/font8x8.h"
#include "platform/machine/graphics/graphics_kernel.h"
#include "unit/machine/machine_fixture.h"

namespace {

using machine_test::TestPc;

// Built from a pair of iterators, so zero bytes in the image stay in the text and do not end it.
std::string ImageText(pc::DriverFamily family) {
  const std::vector<std::uint8_t> image = pc::EncodeDriverImage(family);
  return std::string(image.begin(), image.end());
}

struct KernelRig {
  explicit KernelRig(std::string_view machine_text) : pc(pc::ClockMode::kFast, machine_text) {}
  pc::GraphicsKernel& kernel() { return pc.machine.graphics_kernel(); }
  // Needs an adapter: with "video=none" graphics() is null and must not be dereferenced.
  pc::GraphicsCard& card() { return *pc.machine.graphics(); }
  // Leaves CGA out on purpose of the tests below: a CGA adapter gets its driver only from a
  // CGA.BGI file, which makes the file search observable.
  void RegisterLinked() {
    kernel().RegisterDriver(pc::EncodeDriverImage(pc::DriverFamily::kEgaVga));
    kernel().RegisterDriver(pc::EncodeDriverImage(pc::DriverFamily::kHercules));
  }
  // InitGraph with detection; answers the result code.
  int Init(std::string_view directory = "C:\\DRV", int driver = pc::kDriverDetect, int mode = 0) {
    kernel().InitGraph(driver, mode, directory);
    return kernel().GraphResult();
  }
  TestPc pc;
};

TEST(GraphicsKernel, DetectsEachAdapterAndOpensItsBestMode) {
  struct Case {
    const char* video;
    int driver, mode, width, height;
  };
  for (const Case& c : {Case{"video=vga", 9, 2, 640, 480},
                        Case{"video=ega", 3, 1, 640, 350},
                        Case{"video=cga", 1, 4, 640, 200},
                        Case{"video=herc", 7, 0, 720, 348}}) {
    SCOPED_TRACE(c.video);
    KernelRig rig(c.video);
    // Only the CGA case needs this file; the other adapters use the registered drivers.
    rig.pc.files.Add("C:\\DRV\\CGA.BGI", ImageText(pc::DriverFamily::kCga));
    // Neither -1 is an expected answer, so a value that DetectGraph leaves untouched fails the
    // checks.
    int driver = -1, mode = -1;
    rig.kernel().DetectGraph(driver, mode);
    EXPECT_EQ(driver, c.driver);
    EXPECT_EQ(mode, c.mode);
    rig.RegisterLinked();
    ASSERT_EQ(rig.Init(), pc::kGrOk);
    EXPECT_EQ(rig.card().State(), pc::VideoState::kGraphics);
    EXPECT_EQ(rig.card().Frame().width, c.width);
    EXPECT_EQ(rig.card().Frame().height, c.height);
    EXPECT_EQ(rig.kernel().GetMaxX(), c.width - 1);
  }
}

TEST(GraphicsKernel, NoAdapterIsNotDetected) {
  KernelRig rig("video=none");
  EXPECT_EQ(rig.pc.machine.graphics(), nullptr);
  // With no adapter the error code comes back in the driver variable itself. The 5 only makes sure
  // that it was written.
  int driver = 5, mode = 5;
  rig.kernel().DetectGraph(driver, mode);
  EXPECT_EQ(driver, pc::kGrNotDetected);
  EXPECT_EQ(rig.Init(), pc::kGrNotDetected);
}

// Two failures are kept apart: no file at the place searched gives kGrFileNotFound, while a file
// that is there but does not hold a fitting driver, even an empty one, gives kGrInvalidDriver.
TEST(GraphicsKernel, DriverFilesAreFoundCheckedAndMatchedToTheAdapter) {
  struct Case {
    const char* what;
    std::string file_name;  // empty: no file
    std::string content;
    std::string directory;
    int result;
  };
  const std::string cga = ImageText(pc::DriverFamily::kCga);
  std::string bad_sum = cga;
  // One flipped bit, with the length unchanged, must be enough for a refusal. The "short" case
  // instead cuts off this byte, the 16th.
  bad_sum[15] ^= 1;
  for (const Case& c : {
           Case{"in the directory", "C:\\DRV\\CGA.BGI", cga, "C:\\DRV", pc::kGrOk},
           Case{"directory with its backslash", "C:\\DRV\\CGA.BGI", cga, "C:\\DRV\\", pc::kGrOk},
           Case{"current directory", "CGA.BGI", cga, "", pc::kGrOk},
           Case{"missing", "", "", "C:\\DRV", pc::kGrFileNotFound},
           Case{"elsewhere", "C:\\OTHER\\CGA.BGI", cga, "C:\\DRV", pc::kGrFileNotFound},
           Case{"empty", "C:\\DRV\\CGA.BGI", "", "C:\\DRV", pc::kGrInvalidDriver},
           Case{"short", "C:\\DRV\\CGA.BGI", cga.substr(0, 15), "C:\\DRV", pc::kGrInvalidDriver},
           Case{"checksum", "C:\\DRV\\CGA.BGI", bad_sum, "C:\\DRV", pc::kGrInvalidDriver},
           Case{"another adapter's",
                "C:\\DRV\\CGA.BGI",
                ImageText(pc::DriverFamily::kHercules),
                "C:\\DRV",
                pc::kGrInvalidDriver},
           Case{"garbage", "C:\\DRV\\CGA.BGI", std::string(64, '\x5A'), "C:\\DRV", pc::kGrInvalidDriver},
       }) {
    SCOPED_TRACE(c.what);
    KernelRig rig("video=cga");
    rig.RegisterLinked();
    // An empty name means no file at all; empty content with a name still adds a file, of length
    // zero.
    if (!c.file_name.empty()) rig.pc.files.Add(c.file_name, c.content);
    EXPECT_EQ(rig.Init(c.directory), c.result);
    // A failed initialisation must leave the card in text mode.
    EXPECT_EQ(rig.card().State(), c.result == pc::kGrOk ? pc::VideoState::kGraphics : pc::VideoState::kText);
  }
}

// An empty directory means the current one, and only then does the search go on to the driver
// folder. The first file found decides: a bad CGA.BGI in the current directory ends the search
// with an error, although the folder holds a good one.
TEST(GraphicsKernel, TheDriverFolderComesAfterTheCurrentDirectoryOnly) {
  struct Case {
    const char* what;
    std::string folder;             // the driver folder; it holds a good CGA.BGI
    std::string current_directory;  // CGA.BGI in the current directory; empty: none
    std::string directory;          // the directory given to the initialisation
    int result;
  };
  const std::string installed = "C:\\USR\\SHARE\\VOXTANE";
  for (const Case& c : {
           Case{"found in the folder", installed, "", "", pc::kGrOk},
           Case{"no folder set", "", "", "", pc::kGrFileNotFound},
           Case{"the current directory's file wins", installed, "not a driver", "", pc::kGrInvalidDriver},
           Case{"a named directory does not go on", installed, "", "C:\\USR\\BIN", pc::kGrFileNotFound},
       }) {
    SCOPED_TRACE(c.what);
    KernelRig rig("video=cga");
    // Added in every case, so "no folder set" fails because the kernel was not told of the folder,
    // not because the file is missing.
    rig.pc.files.Add(installed + "\\CGA.BGI", ImageText(pc::DriverFamily::kCga));
    if (!c.current_directory.empty()) rig.pc.files.Add("CGA.BGI", c.current_directory);
    rig.kernel().SetDriverFolder(c.folder);
    EXPECT_EQ(rig.Init(c.directory), c.result);
  }
}

// All calls share one kernel, so the last one also shows that failed initialisations do not block
// a later good one.
TEST(GraphicsKernel, ExplicitDriversAndModesAreChecked) {
  KernelRig rig("video=ega");
  rig.RegisterLinked();
  EXPECT_EQ(rig.Init("", pc::kDriverVga, 2), pc::kGrNotDetected);  // an EGA shows no VGA modes
  // The Hercules driver is registered, so the refusal comes from the adapter, not from a missing
  // driver.
  EXPECT_EQ(rig.Init("", pc::kDriverHercules, 0), pc::kGrNotDetected);
  // Mode 2 exists for the VGA driver but not for EGA, so the driver is accepted and the mode is
  // refused.
  EXPECT_EQ(rig.Init("", pc::kDriverEga, 2), pc::kGrInvalidMode);
  // An unknown driver number is an invalid driver, not an adapter that was not detected.
  EXPECT_EQ(rig.Init("", 99, 0), pc::kGrInvalidDriver);
  EXPECT_EQ(rig.Init("", pc::kDriverEga, 0), pc::kGrOk);
  EXPECT_EQ(rig.card().Frame().height, 200);
}

TEST(GraphicsKernel, UserDriverIsChosenByItsDetectionAndLoadedFromItsFile) {
  KernelRig rig("video=vga");
  rig.RegisterLinked();
  rig.pc.files.Add("C:\\MINE\\LOWRES.BGI", ImageText(pc::DriverFamily::kCga));
  // The name is given without its extension; the kernel looks for LOWRES.BGI. The number that the
  // detection function returns is the mode to open.
  const int number = rig.kernel().InstallUserDriver("C:\\MINE\\LOWRES", [] { return 4; });
  EXPECT_EQ(number, pc::kFirstUserDriver);
  EXPECT_EQ(rig.kernel().InstallUserDriver("C:\\MINE\\LOWRES", [] { return 4; }), number);  // once only
  int driver = 0, mode = 0;
  // The user driver's detection takes precedence over the built-in one: on this VGA the answer is
  // the user driver with mode 4, not 9 and 2.
  rig.kernel().DetectGraph(driver, mode);
  EXPECT_EQ(driver, number);
  EXPECT_EQ(mode, 4);
  ASSERT_EQ(rig.Init(""), pc::kGrOk);
  // The file holds the CGA driver, whose mode 4 is 640 x 200, so the size proves that the file was
  // loaded and not the registered VGA driver.
  EXPECT_EQ(rig.card().Frame().width, 640);
  EXPECT_EQ(rig.card().Frame().height, 200);

  KernelRig broken("video=vga");
  broken.pc.files.Add("BROKEN.BGI", "not a driver");
  // Zero is a valid mode, so this driver is chosen, and the error comes only when its file is
  // read.
  broken.kernel().InstallUserDriver("BROKEN", [] { return 0; });
  EXPECT_EQ(broken.Init(""), pc::kGrInvalidDriver);

  KernelRig absent("video=vga");
  absent.RegisterLinked();
  // A negative answer passes the choice on to the built-in detection, which opens VGA with 480
  // lines. The file ABSENT.BGI is then not needed.
  absent.kernel().InstallUserDriver("ABSENT", [] { return -1; });  // its hardware is not there
  EXPECT_EQ(absent.Init(""), pc::kGrOk);
  EXPECT_EQ(absent.card().Frame().height, 480);
}

TEST(GraphicsKernel, BarFillsBothCornersWithThePatternOverTheBackground) {
  KernelRig rig("video=vga");
  rig.RegisterLinked();
  ASSERT_EQ(rig.Init(), pc::kGrOk);
  // 0xAA is 10101010 and 0x55 is 01010101, so neighbouring rows are shifted by one pixel, which
  // gives the checker.
  rig.kernel().SetFillPattern({0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55, 0xAA, 0x55}, 10);
  rig.kernel().Bar(10, 290, 630, 310);
  const pc::GraphicsCard& card = rig.card();
  // Checker: set where x + y is even (bit 7 is the leftmost pixel of each 8).
  EXPECT_EQ(card.Pixel(10, 290), 10);
  EXPECT_EQ(card.Pixel(11, 290), 0);
  // Both corners belong to the bar. 630 + 310 is even, so this last pixel is set, and its left
  // neighbour is not.
  EXPECT_EQ(card.Pixel(630, 310), 10);
  EXPECT_EQ(card.Pixel(629, 310), 0);
  EXPECT_EQ(card.Pixel(9, 290), 0);    // left of the bar
  EXPECT_EQ(card.Pixel(631, 311), 0);  // below and right of it
  EXPECT_EQ(card.Pixel(10, 311), 0);
  // With every bit set, the corner checks below depend on the bar's bounds alone, not on the
  // pattern.
  rig.kernel().SetFillPattern({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 4);
  rig.kernel().Bar(700, 479, 600, 470);  // corners swapped, right part off the screen
  EXPECT_EQ(card.Pixel(639, 479), 4);
  EXPECT_EQ(card.Pixel(600, 470), 4);
}

TEST(GraphicsKernel, TextPixelsColoursAndBackground) {
  KernelRig rig("video=vga");
  rig.RegisterLinked();
  ASSERT_EQ(rig.Init(), pc::kGrOk);
  pc::GraphicsKernel& kernel = rig.kernel();
  kernel.SetBkColor(4);
  // Only the palette entry changes. Pixels of the background keep the value 0, as the check inside
  // the "I" below shows.
  EXPECT_EQ(rig.card().Frame().palette[0], 0xAA0000u);  // the background is palette entry 0
  kernel.SetColor(14);
  kernel.MoveTo(30, 5);
  kernel.OutText("I");
  // Each character is 8 pixels wide, so one letter moves x from 30 to 38; y stays.
  EXPECT_EQ(kernel.GetX(), 38);
  EXPECT_EQ(kernel.GetY(), 5);
  // "I": a bar of three at the top and bottom, one column in the middle.
  EXPECT_EQ(rig.card().Pixel(30 + 2, 5), 14);
  EXPECT_EQ(rig.card().Pixel(30 + 3, 5 + 3), 14);
  EXPECT_EQ(rig.card().Pixel(30 + 2, 5 + 3), 0);
  kernel.OutTextXY(100, 35, "-");
  EXPECT_EQ(kernel.GetX(), 38);  // a text at a point leaves the current position
  // The dash lies in row 3 of its character cell: 35 + 3 = 38.
  EXPECT_EQ(rig.card().Pixel(101, 38), 14);
  kernel.PutPixel(161, 182, 10);
  kernel.PutPixel(-1, 0, 10);  // off the screen: nothing, no fault
  kernel.PutPixel(640, 480, 10);
  EXPECT_EQ(rig.card().Pixel(161, 182), 10);

  KernelRig mono("video=herc");
  mono.RegisterLinked();
  ASSERT_EQ(mono.Init(), pc::kGrOk);
  mono.kernel().PutPixel(0, 0, 3);  // colours beyond the mode's wrap: 3 is 1 on a two-colour card
  mono.kernel().PutPixel(1, 0, 2);
  EXPECT_EQ(mono.card().Pixel(0, 0), 1);
  EXPECT_EQ(mono.card().Pixel(1, 0), 0);
}

TEST(GraphicsKernel, TextDrawnIsRecordedBesideThePixels) {
  KernelRig rig("video=vga");
  rig.RegisterLinked();
  ASSERT_EQ(rig.Init(), pc::kGrOk);
  pc::GraphicsKernel& kernel = rig.kernel();
  const auto runs = [&] {
    const pc::TextRecord record = rig.card().Text();
    EXPECT_EQ(record.font, &pc::DefaultFont());
    return std::vector<pc::TextRun>(record.runs.begin(), record.runs.end());
  };
  kernel.SetColor(14);
  kernel.MoveTo(30, 5);
  kernel.OutText("MemAvail: ");
  kernel.OutText("  Cutting!!!");  // behind it, at the moved position
  kernel.SetColor(10);
  kernel.OutTextXY(100, 35, "    1234");
  EXPECT_EQ(
      runs(),
      (std::vector<pc::TextRun>{{30, 5, 14, "MemAvail: "}, {110, 5, 14, "  Cutting!!!"}, {100, 35, 10, "    1234"}}));
  // A value erased and drawn again in its box: the newest run of that box stays, last.
  kernel.SetColor(4);
  kernel.OutTextXY(100, 35, "    1234");
  kernel.SetColor(10);
  kernel.OutTextXY(100, 35, "    1240");
  EXPECT_EQ(runs().back(), (pc::TextRun{100, 35, 10, "    1240"}));
  EXPECT_EQ(runs().size(), 3u);
  // A bar over a whole run takes it away; one it only touches stays.
  kernel.SetFillPattern({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, 2);
  kernel.Bar(0, 0, 200, 12);
  EXPECT_EQ(runs(), (std::vector<pc::TextRun>{{110, 5, 14, "  Cutting!!!"}, {100, 35, 10, "    1240"}}));
  // The oldest go first beyond the limit; a clear or a mode change empties the record.
  for (int i = 0; i < 100; ++i) kernel.OutTextXY(0, 100 + i, "x");
  EXPECT_EQ(runs().size(), pc::GraphicsCard::kMaxTextRuns);
  EXPECT_EQ(runs().back().y, 199);
  kernel.ClearDevice();
  EXPECT_TRUE(runs().empty());
  kernel.OutTextXY(0, 0, "y");
  kernel.SetGraphMode(kernel.GetGraphMode());
  EXPECT_TRUE(runs().empty());
  kernel.CloseGraph();
  EXPECT_TRUE(rig.card().Text().runs.empty());

  // A two-colour mode records the index it plots.
  KernelRig herc("video=herc");
  herc.RegisterLinked();
  ASSERT_EQ(herc.Init(), pc::kGrOk);
  herc.kernel().SetColor(3);
  herc.kernel().OutTextXY(8, 8, "A");
  ASSERT_EQ(herc.card().Text().runs.size(), 1u);
  EXPECT_EQ(herc.card().Text().runs[0].colour, 1);
}

// TakeChangedRows answers one range, both ends included, and empties it, so a second call without
// drawing in between returns false.
TEST(GraphicsKernel, ChangedRowsAreReportedOnceAndAClearMarksAll) {
  KernelRig rig("video=vga");
  rig.RegisterLinked();
  ASSERT_EQ(rig.Init(), pc::kGrOk);
  int first = -1, last = -1;
  ASSERT_TRUE(rig.card().TakeChangedRows(first, last));  // the mode change
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 479);
  EXPECT_FALSE(rig.card().TakeChangedRows(first, last));
  rig.kernel().PutPixel(5, 40, 10);
  rig.kernel().PutPixel(6, 7, 10);
  ASSERT_TRUE(rig.card().TakeChangedRows(first, last));
  // The writes to rows 40 and 7 merge into one range that also covers the untouched rows between
  // them, whatever the order of the writes.
  EXPECT_EQ(first, 7);
  EXPECT_EQ(last, 40);
  rig.kernel().ClearDevice();
  ASSERT_TRUE(rig.card().TakeChangedRows(first, last));
  EXPECT_EQ(first, 0);
  EXPECT_EQ(last, 479);
}

TEST(GraphicsKernel, TextModeAndBackKeepsTheLastFrame) {
  KernelRig rig("video=vga");
  rig.RegisterLinked();
  ASSERT_EQ(rig.Init(), pc::kGrOk);
  // 0x12 is the BIOS number of the 640 x 480 mode with 16 colours; 3, expected after the return to
  // text, is the 80 x 25 colour text mode.
  EXPECT_EQ(rig.pc.machine.bios().VideoMode(), 0x12);
  rig.kernel().PutPixel(3, 4, 10);
  rig.kernel().RestoreCrtMode();
  EXPECT_EQ(rig.card().State(), pc::VideoState::kText);
  EXPECT_EQ(rig.pc.machine.bios().VideoMode(), 3);
  ASSERT_TRUE(rig.card().LastFrame());
  // Pixels are stored row by row, one element each: y x width + x, here 4 x 640 + 3 = 2563.
  EXPECT_EQ(rig.card().LastFrame()->pixels[4 * 640 + 3], 10);
  // RestoreCrtMode keeps the driver and its mode number, so the way back needs no new InitGraph.
  rig.kernel().SetGraphMode(rig.kernel().GetGraphMode());
  EXPECT_EQ(rig.kernel().GraphResult(), pc::kGrOk);
  EXPECT_EQ(rig.card().State(), pc::VideoState::kGraphics);
  EXPECT_EQ(rig.card().Pixel(3, 4), 0);  // a mode set clears the screen
  rig.kernel().CloseGraph();
  EXPECT_EQ(rig.card().State(), pc::VideoState::kText);
  // CloseGraph does give up the driver: the same call that worked after RestoreCrtMode now fails
  // until the next InitGraph.
  rig.kernel().SetGraphMode(2);
  EXPECT_EQ(rig.kernel().GraphResult(), pc::kGrNoInitGraph);
}

TEST(GraphicsKernel, EachPixelWriteCostsTwoTurnsOfTheForegroundPace) {
  KernelRig rig("video=vga");
  rig.RegisterLinked();
  ASSERT_EQ(rig.Init(), pc::kGrOk);
  const std::uint64_t before = rig.pc.machine.Now();
  // The remainder keeps x within 0..639, so all 1000 writes land on the screen.
  for (int i = 0; i < 1000; ++i) rig.kernel().PutPixel(i % 640, 0, 10);
  // 1000 writes of 2 turns at 40000 turns a second: 50 ms of emulated time.
  EXPECT_NEAR(static_cast<double>(rig.pc.machine.Now() - before), pc::kPitClockHz * 0.05, 2.0);
}

// The host chooses how to show the picture when it polls in graphics: however short the
// graphics screen (a fast-clock run ends it within a millisecond), the first safe point after
// each switch polls the host.
TEST(GraphicsKernel, EachSwitchOfTheScreenPollsTheHostAtTheNextSafePoint) {
  KernelRig rig("video=vga");
  rig.RegisterLinked();
  for (int round = 0; round < 2; ++round) {  // the first poll of a run, and a later one
    const int before = rig.pc.host.polls;
    ASSERT_EQ(rig.Init(), pc::kGrOk);
    rig.kernel().PutPixel(0, 0, 1);
    EXPECT_GT(rig.pc.host.polls, before) << "round " << round;
    const int in_graphics = rig.pc.host.polls;
    rig.kernel().CloseGraph();
    rig.pc.machine.Idle();
    EXPECT_GT(rig.pc.host.polls, in_graphics) << "round " << round;
  }
}

TEST(GraphicsDriverImage, RoundTripsAndRejectsDamage) {
  for (pc::DriverFamily family : {pc::DriverFamily::kCga, pc::DriverFamily::kEgaVga, pc::DriverFamily::kHercules}) {
    std::vector<std::uint8_t> image = pc::EncodeDriverImage(family);
    // The result can be empty, which is how a refused image shows below; a good one gives the
    // family back.
    EXPECT_EQ(pc::DecodeDriverImage(image), family);
    image.push_back(0);  // bytes behind the header are ignored
    EXPECT_EQ(pc::DecodeDriverImage(image), family);
  }
  std::vector<std::uint8_t> image = pc::EncodeDriverImage(pc::DriverFamily::kCga);
  image[5] = 3;  // the Hercules family under the CGA name, checksum mended
  // Raising the checksum to match the new family byte leaves the clash between name and family as
  // the reason for the refusal.
  image[14] = static_cast<std::uint8_t>(image[14] + 2);
  EXPECT_FALSE(pc::DecodeDriverImage(image));
  image = pc::EncodeDriverImage(pc::DriverFamily::kCga);
  image[0] = 'W';
  EXPECT_FALSE(pc::DecodeDriverImage(image));
}

}  // namespace
