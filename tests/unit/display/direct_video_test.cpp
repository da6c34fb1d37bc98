// The direct video writes on a fresh machine's text memory: clipping to the console window,
// the video segment of the mode, the window's cells, and the CGA's snow-avoiding writes.
#include "display/direct_video.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/cga_status.h"
#include "unit/machine/machine_fixture.h"

namespace {

constexpr std::uint8_t kMarker = 0xFE;
constexpr std::uint8_t kMarkerAttribute = 0x5A;

struct Cell {
  std::uint8_t character;
  std::uint8_t attribute;
  friend bool operator==(const Cell&, const Cell&) = default;
};

Cell ReadCell(pc::Machine& machine, int column, int row, std::uint32_t segment = pc::kColourTextSegment) {
  const auto offset = static_cast<std::uint16_t>((row * 80 + column) * 2);
  return Cell{machine.memory().Read8(pc::FarAddress{segment, offset}),
              machine.memory().Read8(pc::FarAddress{segment, static_cast<std::uint16_t>(offset + 1)})};
}

void FillScreen(pc::Machine& machine, std::uint32_t segment = pc::kColourTextSegment) {
  for (std::uint16_t cell = 0; cell < 80 * 25; ++cell) {
    machine.memory().Write8(pc::FarAddress{segment, static_cast<std::uint16_t>(cell * 2)}, kMarker);
    machine.memory().Write8(pc::FarAddress{segment, static_cast<std::uint16_t>(cell * 2 + 1)}, kMarkerAttribute);
  }
}

// Screen cells (0-based) that no longer hold the marker, in order.
std::vector<std::pair<int, int>> ChangedCells(pc::Machine& machine, std::uint32_t segment = pc::kColourTextSegment) {
  std::vector<std::pair<int, int>> changed;
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      if (ReadCell(machine, column, row, segment) != Cell{kMarker, kMarkerAttribute}) changed.emplace_back(column, row);
    }
  }
  return changed;
}

struct DirectVideoTest : ::testing::Test {
  machine_test::TestPc pc;
  pc::Machine& machine = pc.machine;
  vox::DirectVideo video{machine};
};

// The window 10..69 by 5..19 (screen cells from 0) for every clipping case.
struct ClipCase {
  const char* name;
  std::uint8_t column, row;
  std::string text;
  int first_screen_column;  // where the first cell lands, -1 when nothing is written
  int screen_row;
  int cells;
};

TEST_F(DirectVideoTest, WriteTextAtClipsToTheWindowWithoutWrap) {
  const std::vector<ClipCase> cases = {
      {"top left of the window", 1, 1, "AB", 10, 5, 2},
      {"inside", 5, 3, "Hello", 14, 7, 5},
      {"ends in the last column", 59, 15, "XY", 68, 19, 2},
      {"cut at the right edge, no wrap", 59, 2, "ABCDEF", 68, 6, 2},
      {"starts in the last column", 60, 4, "QRS", 69, 8, 1},
      {"right of the window", 61, 4, "Q", -1, 0, 0},
      {"below the window", 1, 16, "Q", -1, 0, 0},
      {"column sum carries out of 8 bits", 255, 1, "Q", -1, 0, 0},
      {"row sum carries out of 8 bits", 1, 255, "Q", -1, 0, 0},
      {"empty text", 3, 3, "", -1, 0, 0},
  };
  for (const ClipCase& c : cases) {
    SCOPED_TRACE(c.name);
    machine.console().SetWindow(10, 5, 69, 19);
    machine.bios().SetCursorPosition(3, 2);
    FillScreen(machine);
    video.WriteTextAt(c.column, c.row, c.text, 0x1E);
    std::vector<std::pair<int, int>> expected;
    for (int i = 0; i < c.cells; ++i) expected.emplace_back(c.first_screen_column + i, c.screen_row);
    EXPECT_EQ(ChangedCells(machine), expected);
    for (int i = 0; i < c.cells; ++i) {
      EXPECT_EQ(ReadCell(machine, c.first_screen_column + i, c.screen_row),
                (Cell{static_cast<std::uint8_t>(c.text[i]), 0x1E}));
    }
    // The console's cursor stays where it was.
    std::uint8_t column = 0, row = 0;
    machine.bios().GetCursorPosition(column, row);
    EXPECT_EQ(column, 3);
    EXPECT_EQ(row, 2);
  }
}

TEST_F(DirectVideoTest, FillCellsAtWritesCountCellsUpToTheEdgeAndNothingForZero) {
  machine.console().SetWindow(10, 5, 69, 19);
  FillScreen(machine);
  video.FillCellsAt(4, 2, 0, 'Z', 0x70);
  EXPECT_TRUE(ChangedCells(machine).empty());

  video.FillCellsAt(4, 2, 3, 0xDB, 0x70);
  EXPECT_EQ(ChangedCells(machine), (std::vector<std::pair<int, int>>{{13, 6}, {14, 6}, {15, 6}}));
  EXPECT_EQ(ReadCell(machine, 14, 6), (Cell{0xDB, 0x70}));

  FillScreen(machine);
  video.FillCellsAt(55, 15, 200, '*', 0x07);  // 6 cells fit up to column 69
  const std::vector<std::pair<int, int>> changed = ChangedCells(machine);
  ASSERT_EQ(changed.size(), 6u);
  EXPECT_EQ(changed.front(), (std::pair<int, int>{64, 19}));
  EXPECT_EQ(changed.back(), (std::pair<int, int>{69, 19}));
}

TEST_F(DirectVideoTest, ATextIsCutTo255Characters) {
  // A window wider than any screen shows the cut: 255 cells, not 300, run over the rows.
  machine.console().SetWindow(0, 0, 255, 24);
  FillScreen(machine);
  video.WriteTextAt(1, 1, std::string(300, 'x'), 0x07);
  const std::vector<std::pair<int, int>> changed = ChangedCells(machine);
  ASSERT_EQ(changed.size(), 255u);
  EXPECT_EQ(changed.back(), (std::pair<int, int>{254 - 240, 3}));
}

TEST_F(DirectVideoTest, RowsAreScreenColumnsLong) {
  // In a 40-column mode the row below starts 40 cells on.
  machine.bios().SetVideoMode(1);
  ASSERT_EQ(machine.bios().ScreenColumns(), 40);
  machine.console().SetWindow(0, 0, 39, 24);
  video.WriteTextAt(3, 2, "A", 0x07);
  EXPECT_EQ(machine.memory().Read8(pc::FarAddress{pc::kColourTextSegment, (40 + 2) * 2}), 'A');
}

TEST_F(DirectVideoTest, Mode7WritesToTheMonochromeSegment) {
  machine.bios().SetVideoMode(7);
  machine.console().SetWindow(0, 0, 79, 24);
  FillScreen(machine, pc::kMonoTextSegment);
  FillScreen(machine, pc::kColourTextSegment);
  video.WriteTextAt(2, 3, "M7", 0x0F);
  EXPECT_EQ(ChangedCells(machine, pc::kMonoTextSegment), (std::vector<std::pair<int, int>>{{1, 2}, {2, 2}}));
  EXPECT_EQ(ReadCell(machine, 1, 2, pc::kMonoTextSegment), (Cell{'M', 0x0F}));
  EXPECT_TRUE(ChangedCells(machine, pc::kColourTextSegment).empty());
}

TEST_F(DirectVideoTest, WindowCellBytes) {
  EXPECT_EQ(video.WindowCellBytes(), 4000u);  // the whole 80 x 25 screen
  machine.console().SetWindow(5, 3, 74, 20);
  EXPECT_EQ(video.WindowCellBytes(), 70u * 18u * 2u);
  machine.console().SetWindow(7, 7, 7, 7);
  EXPECT_EQ(video.WindowCellBytes(), 2u);
}

TEST_F(DirectVideoTest, FillSaveAndRestoreCoverExactlyTheWindowRowByRow) {
  FillScreen(machine);
  machine.console().SetWindow(2, 1, 4, 2);  // 3 x 2 cells
  video.FillWindow(' ', 0x1F);
  EXPECT_EQ(ChangedCells(machine), (std::vector<std::pair<int, int>>{{2, 1}, {3, 1}, {4, 1}, {2, 2}, {3, 2}, {4, 2}}));
  EXPECT_EQ(ReadCell(machine, 4, 2), (Cell{' ', 0x1F}));

  video.WriteTextAt(1, 1, "abc", 0x01);
  video.WriteTextAt(1, 2, "def", 0x02);
  std::vector<std::uint8_t> saved;
  video.SaveWindowCells(saved);
  EXPECT_EQ(saved, (std::vector<std::uint8_t>{'a', 1, 'b', 1, 'c', 1, 'd', 2, 'e', 2, 'f', 2}));

  FillScreen(machine);
  video.RestoreWindowCells(saved);
  EXPECT_EQ(ChangedCells(machine).size(), 6u);
  EXPECT_EQ(ReadCell(machine, 2, 1), (Cell{'a', 1}));
  EXPECT_EQ(ReadCell(machine, 4, 2), (Cell{'f', 2}));

  // A short buffer restores the cells it holds and stops.
  FillScreen(machine);
  video.RestoreWindowCells(std::span<const std::uint8_t>(saved).first(5));
  EXPECT_EQ(ChangedCells(machine), (std::vector<std::pair<int, int>>{{2, 1}, {3, 1}}));
}

// A status register that answers a script and records, at each read, the interrupt flag and
// the two cells a test writes.
class ScriptedStatus : public pc::PortDevice {
 public:
  struct Read {
    std::uint8_t value;
    bool interrupts_enabled;
    std::uint8_t first_cell;
    std::uint8_t second_cell;
  };
  ScriptedStatus(pc::Machine& machine, std::vector<std::uint8_t> script, std::uint8_t afterwards)
      : machine_(machine),
        script_(std::move(script)),
        afterwards_(afterwards),
        claim_(machine.bus().Claim(pc::kCgaStatusPort, 1, this)) {}
  std::uint8_t In(std::uint16_t, std::uint64_t) override {
    const std::uint8_t value = reads.size() < script_.size() ? script_[reads.size()] : afterwards_;
    reads.push_back({value,
                     machine_.cpu().InterruptsEnabled(),
                     machine_.memory().Read8(pc::FarAddress{pc::kColourTextSegment, 0}),
                     machine_.memory().Read8(pc::FarAddress{pc::kColourTextSegment, 2})});
    return value;
  }
  void Out(std::uint16_t, std::uint8_t, std::uint64_t) override {}
  std::vector<Read> reads;

 private:
  pc::Machine& machine_;
  std::vector<std::uint8_t> script_;
  std::uint8_t afterwards_;
  pc::PortClaim claim_;
};

TEST_F(DirectVideoTest, SnowAvoidingWritesWaitForTheStartOfARetraceWithInterruptsOff) {
  machine.console().SetSnowAvoidance(true);
  FillScreen(machine);
  // First cell: a retrace in progress (1, 1), its end (0), then with interrupts off the wait
  // for the next one (0, 0, 1). Second cell: no retrace (0), then one at once (1).
  ScriptedStatus status(machine, {0xF1, 0x01, 0x00, 0x00, 0xF0, 0x01, 0x00, 0xF1}, 0x00);
  video.WriteTextAt(1, 1, "ab", 0x07);

  ASSERT_EQ(status.reads.size(), 8u);
  const std::vector<bool> enabled_at_read = {true, true, true, false, false, false, true, false};
  for (std::size_t i = 0; i < status.reads.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(status.reads[i].interrupts_enabled, enabled_at_read[i]);
    EXPECT_EQ(status.reads[i].first_cell, i < 6 ? kMarker : 'a');  // written after the 6th read
    EXPECT_EQ(status.reads[i].second_cell, kMarker);
  }
  EXPECT_EQ(ReadCell(machine, 1, 0), (Cell{'b', 0x07}));
  EXPECT_TRUE(machine.cpu().InterruptsEnabled());
}

TEST_F(DirectVideoTest, SnowAvoidingReadsOfTheSaveFollowTheSameRule) {
  machine.console().SetSnowAvoidance(true);
  machine.console().SetWindow(0, 0, 1, 0);
  ScriptedStatus status(machine, {0x00, 0x01, 0x00, 0x01}, 0x00);
  std::vector<std::uint8_t> saved;
  video.SaveWindowCells(saved);
  ASSERT_EQ(status.reads.size(), 4u);
  EXPECT_FALSE(status.reads[1].interrupts_enabled);
  EXPECT_FALSE(status.reads[3].interrupts_enabled);
  EXPECT_EQ(saved.size(), 4u);
}

TEST_F(DirectVideoTest, SnowAvoidanceWithoutARetraceSignalIsBounded) {
  // With no CGA the port reads FFh (bit 0 never clears); a stuck 00h never sets it. Each wait
  // gives up after its bound, and the cells are written all the same.
  machine.console().SetSnowAvoidance(true);
  for (const std::uint8_t stuck : {std::uint8_t{0xFF}, std::uint8_t{0x00}}) {
    SCOPED_TRACE(static_cast<int>(stuck));
    FillScreen(machine);
    ScriptedStatus status(machine, {}, stuck);
    video.WriteTextAt(1, 1, "xyz", 0x07);
    EXPECT_EQ(status.reads.size(), 3u * (vox::kRetraceWaitReads + 1));
    EXPECT_EQ(ReadCell(machine, 2, 0), (Cell{'z', 0x07}));
    EXPECT_TRUE(machine.cpu().InterruptsEnabled());
  }
}

TEST(DirectVideoCga, EachCellOfASnowAvoidingWriteTakesItsOwnRetrace) {
  machine_test::TestPc pc(pc::ClockMode::kFast, "video=cga");
  pc::Machine& machine = pc.machine;
  ASSERT_EQ(machine.Settings().video, pc::VideoAdapter::kCga);
  pc::CgaStatus cga(machine);
  vox::DirectVideo video(machine);
  machine.console().SetSnowAvoidance(true);

  const std::uint64_t start = machine.Now();
  video.WriteTextAt(1, 2, "0123456789", 0x0E);
  const std::uint64_t elapsed = machine.Now() - start;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(ReadCell(machine, i, 1), (Cell{static_cast<std::uint8_t>('0' + i), 0x0E}));
  // Ten retraces, one line apart: at least nine lines, and no wait ran into its bound.
  EXPECT_GE(elapsed, 9 * pc::kCgaLineClocks);
  EXPECT_LE(elapsed, 11 * pc::kCgaLineClocks);
  // Each write came at the start of a retrace: the clock stands right after one began.
  EXPECT_TRUE(pc::CgaStatus::StatusAt(machine.Now()) & pc::kCgaStatusHorizontalRetrace);

  // Without snow avoidance the same write takes no port reads and no time.
  machine.console().SetSnowAvoidance(false);
  const std::uint64_t quick_start = machine.Now();
  video.WriteTextAt(1, 3, "0123456789", 0x0E);
  EXPECT_EQ(machine.Now(), quick_start);
}

}  // namespace
