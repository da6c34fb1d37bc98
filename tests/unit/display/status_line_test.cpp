// The text status display on a fresh machine's text memory: the box of both builds cell by
// cell, the refresh writing only what changed, and the foreground loop.
#include "display/status_line.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "unit/machine/machine_fixture.h"

namespace {

// Character and attribute planted together in cells so that a later write shows up. The label and
// box cells expected here never use this pair, so a cell still holding both counts as untouched.
constexpr std::uint8_t kMarker = 0xFE;
constexpr std::uint8_t kMarkerAttribute = 0x5A;

// The position field is the nine columns 20..28, counted from 1, and starts on the colon itself,
// so a drawn number replaces the colon. Ratio takes columns 41..43 and speed 58..62.
const std::string kTextLabel = "           Position:         ,    Ratio:    %,    Speed:       Hz";
// Three blanks fewer in front than the text build's label, so each field sits three columns
// further left inside the window.
const std::string kFileManagerLabel = "        Position:         ,    Ratio:    %,    Speed:       Hz";

// Puts a StatusLine on a machine whose text screen is filled with markers. Tests change transport,
// show_info or program directly and then look at which cells lost their marker.
struct StatusRig {
  explicit StatusRig(vox::Build build, std::uint8_t row = 10)
      : status(machine, build, video, screen, transport, show_info, program) {
    // Set after status is constructed, yet it takes effect: DrawStatusBox picks up the row when it
    // draws, which also lets a test move the box later.
    program.StatusRow = row;
    FillScreen();
    vox::WritableTransportState(transport).SoundLength = 1000;
    vox::WritableTransportState(transport).Speed = 8000;
  }

  // A text cell is two bytes, character first and attribute second. Column 1 of row 10, both
  // counted from 0, is (10 * 80 + 1) * 2 = 1602, with its attribute at 1603.
  std::uint16_t Offset(int column, int row) const { return static_cast<std::uint16_t>((row * 80 + column) * 2); }
  std::uint8_t ReadChar(int column, int row) {
    return machine.memory().Read8(pc::FarAddress{pc::kColourTextSegment, Offset(column, row)});
  }
  std::uint8_t ReadAttribute(int column, int row) {
    return machine.memory().Read8(
        pc::FarAddress{pc::kColourTextSegment, static_cast<std::uint16_t>(Offset(column, row) + 1)});
  }
  void Mark(int column, int row) {
    machine.memory().Write8(pc::FarAddress{pc::kColourTextSegment, Offset(column, row)}, kMarker);
    machine.memory().Write8(pc::FarAddress{pc::kColourTextSegment, static_cast<std::uint16_t>(Offset(column, row) + 1)},
                            kMarkerAttribute);
  }
  // Both bytes must match, so a write that changes just the colour of a cell is noticed too.
  bool Marked(int column, int row) {
    return ReadChar(column, row) == kMarker && ReadAttribute(column, row) == kMarkerAttribute;
  }
  void FillScreen() {
    for (int row = 0; row < 25; ++row) MarkRow(row);
  }
  void MarkRow(int row) {
    for (int column = 0; column < 80; ++column) Mark(column, row);
  }
  // Screen row (from 0) as text, columns 0..79.
  std::string RowText(int row) {
    std::string text;
    for (int column = 0; column < 80; ++column) text.push_back(static_cast<char>(ReadChar(column, row)));
    return text;
  }
  // 1-based screen columns of `row` no longer holding the marker.
  std::vector<int> Written(int row) {
    // Counts from 1, unlike ReadChar and ReadAttribute, which count from 0. Column 20 in such a
    // list is ReadChar(19, row).
    std::vector<int> columns;
    for (int column = 0; column < 80; ++column) {
      if (!Marked(column, row)) columns.push_back(column + 1);
    }
    return columns;
  }
  void SetPosition(std::int32_t position) {
    // Sets the transport's fields directly, with no seek involved; zeroing BlockOffset keeps an
    // earlier offset from adding to the requested position.
    vox::WritableTransportState(transport).BlockBase = position;
    vox::WritableTransportState(transport).BlockOffset = 0;
  }

  machine_test::TestPc pc;
  pc::Machine& machine = pc.machine;
  vox::DirectVideo video{machine};
  vox::TextCursor screen{machine};
  vox::Transport transport{machine};
  bool show_info = true;
  vox::ProgramState program;  // the main flow's StatusRow
  // Must stay the last member: its constructor is handed the members above, and members are
  // initialised in declaration order.
  vox::StatusLine status;
};

// Columns first..first+count-1, for expected write lists.
std::vector<int> Columns(const std::vector<std::pair<int, int>>& runs) {
  // For example {{20, 9}, {41, 3}} becomes 20..28 followed by 41..43, in the ascending order
  // Written produces.
  std::vector<int> columns;
  for (const auto& [first, count] : runs) {
    for (int c = first; c < first + count; ++c) columns.push_back(c);
  }
  return columns;
}

// An expected picture: one string a row, each character standing for a cell through a legend
// of (character, attribute); '.' is a cell left alone.
using Legend = std::map<char, std::pair<std::uint8_t, std::uint8_t>>;

// Compares all 2000 cells of the screen, so a stray write outside the box fails as well. The label
// lies on first_row and the picture starts one row below it; first_row and first_column count from
// 0.
void ExpectPicture(StatusRig& rig,
                   int first_row,
                   const std::vector<std::string>& picture,
                   int first_column,
                   const Legend& legend,
                   const std::string& label,
                   std::uint8_t label_attribute) {
  for (int row = 0; row < 25; ++row) {
    for (int column = 0; column < 80; ++column) {
      SCOPED_TRACE("screen column " + std::to_string(column) + " row " + std::to_string(row));
      const int r = row - first_row;
      const int c = column - first_column;
      // A cell claimed by neither the label nor the picture must still hold the marker.
      std::pair<std::uint8_t, std::uint8_t> expected{kMarker, kMarkerAttribute};
      if (r == 0 && c >= 0 && c < static_cast<int>(label.size())) {
        expected = {static_cast<std::uint8_t>(label[c]), label_attribute};
      } else if (r >= 1 && r <= static_cast<int>(picture.size()) && c >= 0 &&
                 c < static_cast<int>(picture[r - 1].size()) && picture[r - 1][c] != '.') {
        // at() throws for a character the legend lacks, so a typing slip in a picture cannot pass
        // as a match.
        expected = legend.at(picture[r - 1][c]);
      }
      // A fatal assertion ends this helper at the first wrong cell instead of reporting up to 2000
      // of them; the calling test goes on.
      ASSERT_EQ(rig.ReadChar(column, row), expected.first);
      ASSERT_EQ(rig.ReadAttribute(column, row), expected.second);
    }
  }
}

TEST(StatusBox, TextBuildDrawsADoubleFrameAcrossTheScreen) {
  StatusRig rig(vox::Build::kText, 10);
  rig.machine.console().SetTextAttribute(0x4F);  // the text build draws in 7 whatever was set
  rig.status.DrawStatusBox();
  const Legend legend = {{'[', {0xC9, 0x07}},
                         {'=', {0xCD, 0x07}},
                         {']', {0xBB, 0x07}},
                         {'|', {0xBA, 0x07}},
                         {'#', {0xDB, 0x07}},
                         {'{', {0xC8, 0x07}},
                         {'}', {0xBC, 0x07}}};
  const std::vector<std::string> box = {
      "[" + std::string(78, '=') + "]",
      "|" + std::string(78, '#') + "|",
      "{" + std::string(78, '=') + "}",
  };
  // StatusRow 10 counts from 1, so the label is on screen row 9 counted from 0 and the frame takes
  // rows 10 to 12.
  ExpectPicture(rig, 9, box, 0, legend, kTextLabel, 0x07);
  EXPECT_EQ(rig.machine.console().TextAttribute(), 0x07);
  // The cursor stands hidden at column 1 of the row below the box.
  EXPECT_EQ(rig.machine.console().WhereX(), 1);
  EXPECT_EQ(rig.machine.console().WhereY(), 14);
  EXPECT_EQ(rig.machine.bios().CursorShape(), pc::kCursorHidden);
  // The bar is two rows below the label, and its width is the 80 columns less the two sides of the
  // frame.
  EXPECT_EQ(rig.status.BarRow(), 12);
  EXPECT_EQ(rig.status.BarWidth(), 78);
}

// Here the row counts within the console window, and the frame and label take the console's
// current attribute. The empty bar has its own attribute, 0x70, whatever that colour is.
TEST(StatusBox, FileManagerBuildDrawsASingleFrameInsideTheWindowInThePanelColour) {
  StatusRig rig(vox::Build::kFileManager, 4);
  rig.machine.console().SetWindow(5, 3, 74, 20);  // the banner window's interior, 70 wide
  rig.machine.console().SetTextAttribute(0x1B);
  rig.status.DrawStatusBox();
  const Legend legend = {{'[', {0xDA, 0x1B}},
                         {'-', {0xC4, 0x1B}},
                         {']', {0xBF, 0x1B}},
                         {'|', {0xB3, 0x1B}},
                         {'#', {0xDB, 0x70}},
                         {'{', {0xC0, 0x1B}},
                         {'}', {0xD9, 0x1B}}};
  const std::vector<std::string> box = {
      "[" + std::string(68, '-') + "]",
      "|" + std::string(68, '#') + "|",
      "{" + std::string(68, '-') + "}",
  };
  // The window's top row 3 plus StatusRow 4 less 1 gives screen row 6. The 70 columns of the
  // interior leave 68 for the bar.
  ExpectPicture(rig, 3 + 3, box, 5, legend, kFileManagerLabel, 0x1B);
  EXPECT_EQ(rig.machine.console().TextAttribute(), 0x1B);
  EXPECT_EQ(rig.machine.console().WhereX(), 1);
  // Window-relative: label on row 4, frame on rows 5 to 7, cursor on row 8.
  EXPECT_EQ(rig.machine.console().WhereY(), 8);
}

// Rows and cursor shape must be set even with nothing drawn, because show_info can be switched on
// while the loop is running.
TEST(StatusBox, WithoutShowInfoNothingIsDrawnButTheLayoutIsSet) {
  StatusRig rig(vox::Build::kText, 7);
  rig.show_info = false;
  rig.status.DrawStatusBox();
  for (int row = 0; row < 25; ++row) EXPECT_TRUE(rig.Written(row).empty()) << row;
  EXPECT_EQ(rig.machine.bios().CursorShape(), pc::kCursorHidden);
  EXPECT_EQ(rig.status.LabelRow(), 7);
  EXPECT_EQ(rig.status.BarRow(), 9);
}

TEST(StatusRefresh, AtPositionZeroOnlyTheSpeedIsWritten) {
  StatusRig rig(vox::Build::kText, 10);
  rig.status.DrawStatusBox();
  const std::string bar_row = rig.RowText(11);
  // Wipes the label after drawing, so that what the refresh itself writes stands out. Position and
  // ratio are 0, the same as the cleared last values, and are skipped.
  rig.MarkRow(9);
  rig.status.RefreshStatusLine();
  EXPECT_EQ(rig.Written(9), Columns({{58, 5}}));
  // Drawing the box again also forgets the last values, which is why the unchanged speed is
  // written a second time.
  rig.status.DrawStatusBox();
  rig.status.RefreshStatusLine();
  EXPECT_EQ(rig.RowText(9).substr(0, 65), "           Position:         ,    Ratio:    %,    Speed:  8000 Hz");
  // Column 62 counted from 1, the last digit of the speed.
  EXPECT_EQ(rig.ReadAttribute(61, 9), 0x07);
  EXPECT_EQ(rig.RowText(11), bar_row);  // the bar is still empty
}

TEST(StatusRefresh, TheBarGrowsAndShrinksByTheChangedCellsOnly) {
  StatusRig rig(vox::Build::kText, 10);
  rig.status.DrawStatusBox();
  rig.status.RefreshStatusLine();  // the speed is out of the way
  struct Step {
    const char* name;
    std::int32_t position;
    std::vector<int> label_written;  // 1-based columns of the label row
    std::vector<int> bar_written;    // 1-based columns of the bar row
    std::uint8_t bar_cell;
    std::uint8_t bar_attribute;
  };
  // The steps build on one another, so their order matters. 750 gives 58.5, hence 59 cells in
  // columns 2..60, of which 41..60 are new. 250 gives 19.5, hence 20 cells in 2..21, so 22..60 are
  // cleared. 251 gives 19.58, still 20 cells, and the ratio stays 25.
  const std::vector<Step> steps = {
      {"to the middle: 39 of 78 cells", 500, Columns({{20, 9}, {41, 3}}), Columns({{2, 39}}), 0xBA, 0x0F},
      {"on to 58.5 cells, rounded up", 750, Columns({{20, 9}, {41, 3}}), Columns({{41, 20}}), 0xBA, 0x0F},
      {"back to 19.5 cells", 250, Columns({{20, 9}, {41, 3}}), Columns({{22, 39}}), 0xDB, 0x07},
      {"unchanged: nothing is written", 250, {}, {}, 0, 0},
      {"a move within a cell: only the position", 251, Columns({{20, 9}}), {}, 0, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // Marking clears the screen cells but not the values the display remembers, so the next
    // refresh still writes just the difference.
    rig.MarkRow(9);
    rig.MarkRow(11);
    rig.SetPosition(step.position);
    rig.status.RefreshStatusLine();
    EXPECT_EQ(rig.Written(9), step.label_written);
    EXPECT_EQ(rig.Written(11), step.bar_written);
    for (int column : step.bar_written) {
      EXPECT_EQ(rig.ReadChar(column - 1, 11), step.bar_cell);
      EXPECT_EQ(rig.ReadAttribute(column - 1, 11), step.bar_attribute);
    }
  }
  EXPECT_EQ(rig.RowText(9).substr(19, 9), "      251");
}

TEST(StatusRefresh, HomeShrinksTheBarToNothing) {
  StatusRig rig(vox::Build::kText, 10);
  vox::WritableTransportState(rig.transport).SoundStart = pc::FarAddress{0x10000, 0};
  rig.status.DrawStatusBox();
  const std::string empty_bar = rig.RowText(11);
  rig.SetPosition(600);
  rig.status.RefreshStatusLine();
  ASSERT_NE(rig.RowText(11), empty_bar);
  rig.MarkRow(11);
  rig.transport.HomePosition();
  rig.status.RefreshStatusLine();
  EXPECT_EQ(rig.Written(11), Columns({{2, 47}}));  // 600 / 1000 x 78 = 46.8: 47 cells
  // The marked bar row has lost its frame sides and untouched cells; a fresh box is needed before
  // the whole row can be compared with empty_bar.
  rig.status.DrawStatusBox();
  rig.SetPosition(600);
  rig.status.RefreshStatusLine();
  rig.transport.HomePosition();
  rig.status.RefreshStatusLine();
  EXPECT_EQ(rig.RowText(11), empty_bar);
  // Back at 0 after a move, the position and the ratio show their 0.
  EXPECT_EQ(rig.RowText(9).substr(19, 25), "        0 ,    Ratio:  0 ");
}

TEST(StatusRefresh, FullFieldsAndNumbersThatRunOver) {
  StatusRig rig(vox::Build::kText, 10);
  rig.status.DrawStatusBox();
  rig.SetPosition(1000);  // the whole sample: ratio 100, all 78 cells
  rig.status.RefreshStatusLine();
  EXPECT_EQ(rig.RowText(9).substr(0, 65), "           Position     1000 ,    Ratio:100 %,    Speed:  8000 Hz");
  EXPECT_EQ(rig.RowText(11), "\xBA" + std::string(78, '\xBA') + "\xBA");
  // A played cell and the frame's side share the character 0xBA, so the attribute alone shows
  // where the bar ends.
  EXPECT_EQ(rig.ReadAttribute(78, 11), 0x0F);
  EXPECT_EQ(rig.ReadAttribute(79, 11), 0x07);  // the frame's side

  // Large enough that position times 100 no longer fits in 32 bits. 999999999 of 2000000000 rounds
  // to 50 %, and 1234567890 is 61.7 %, shown as 62.
  vox::WritableTransportState(rig.transport).SoundLength = 2000000000;
  rig.SetPosition(999999999);  // 9 digits fill the field, which starts on the colon
  rig.status.RefreshStatusLine();
  EXPECT_EQ(rig.RowText(9).substr(0, 45), "           Position999999999 ,    Ratio: 50 %");
  rig.SetPosition(1234567890);  // a tenth digit runs over the blank before the comma
  rig.status.RefreshStatusLine();
  EXPECT_EQ(rig.RowText(9).substr(0, 45), "           Position1234567890,    Ratio: 62 %");
  // Speed changes by itself here; five digits fill its field exactly.
  vox::WritableTransportState(rig.transport).Speed = 44100;
  rig.status.RefreshStatusLine();
  EXPECT_EQ(rig.RowText(9).substr(45, 20), ",    Speed: 44100 Hz");
}

// Ratio and bar are shares of the length, so a length of 0 must give 0 for both rather than a
// division by zero. The bar drawn for position 500 has to be taken back as well.
TEST(StatusRefresh, ALengthOfZeroShowsZero) {
  StatusRig rig(vox::Build::kText, 10);
  rig.status.DrawStatusBox();
  const std::string empty_bar = rig.RowText(11);
  rig.SetPosition(500);
  rig.status.RefreshStatusLine();
  vox::WritableTransportState(rig.transport).SoundLength = 0;  // a sample cut to nothing
  rig.MarkRow(9);
  rig.status.RefreshStatusLine();
  EXPECT_EQ(rig.Written(9), Columns({{41, 3}}));  // only the ratio, now 0
  EXPECT_EQ(rig.ReadChar(42, 9), '0');
  EXPECT_EQ(rig.RowText(11), empty_bar);
  // Position and length are now both 0, and the bar must still stay empty.
  rig.SetPosition(0);
  rig.status.RefreshStatusLine();
  EXPECT_EQ(rig.RowText(11), empty_bar);
}

TEST(StatusRefresh, FileManagerBuildWritesInTheBoxAttribute) {
  StatusRig rig(vox::Build::kFileManager, 4);
  rig.machine.console().SetWindow(5, 3, 74, 20);
  rig.machine.console().SetTextAttribute(0x1B);
  rig.status.DrawStatusBox();
  rig.SetPosition(500);
  rig.status.RefreshStatusLine();
  // The label is at 3 + 4 - 1 = 6 and the bar two rows below it.
  const int label = 6, bar = 8;  // screen rows of the label and the bar
  EXPECT_EQ(rig.RowText(label).substr(5, 62), "        Position      500 ,    Ratio: 50 %,    Speed:  8000 Hz");
  EXPECT_EQ(rig.ReadAttribute(5 + 16 + 8, label), 0x1B);  // the position's last digit
  // 500 / 1000 x 68 = 34 cells from window column 2.
  EXPECT_EQ(rig.RowText(bar).substr(5, 70), "\xB3" + std::string(34, '\xBA') + std::string(34, '\xDB') + "\xB3");
  EXPECT_EQ(rig.ReadAttribute(6, bar), 0x0F);
  // Going back to 0 must restore the empty bar's 0x70, not the box attribute. Screen columns 6 and
  // 39 are the first and last of the 34 cells that had been filled.
  rig.SetPosition(0);
  rig.status.RefreshStatusLine();
  EXPECT_EQ(rig.ReadChar(6, bar), 0xDB);
  EXPECT_EQ(rig.ReadAttribute(6, bar), 0x70);
  EXPECT_EQ(rig.ReadAttribute(39, bar), 0x70);
}

TEST(StatusRefresh, ARedrawStartsAgainFromAnEmptyBox) {
  // After a shell the box is drawn anew lower down; the first refresh writes everything again.
  StatusRig rig(vox::Build::kText, 10);
  rig.status.DrawStatusBox();
  rig.SetPosition(500);
  rig.status.RefreshStatusLine();
  // The position is still 500, so the fields and bar can appear in the new place only if
  // DrawStatusBox dropped the remembered values.
  rig.program.StatusRow = 15;
  rig.status.DrawStatusBox();
  rig.status.RefreshStatusLine();
  EXPECT_EQ(rig.RowText(14).substr(0, 65), "           Position      500 ,    Ratio: 50 %,    Speed:  8000 Hz");
  EXPECT_EQ(rig.RowText(16).substr(0, 41), "\xBA" + std::string(39, '\xBA') + "\xDB");
}

struct StatusLoopTest : ::testing::Test {
  StatusRig rig{vox::Build::kText, 10};
  // About 29.8 PIT clocks, not a whole number, so the expected times are kept as doubles.
  static constexpr double kClocksPerTurn = static_cast<double>(pc::kPitClockHz) / 40000.0;  // the default pacing
};

TEST_F(StatusLoopTest, RefreshesEvery1000TurnsAndIdlesEachTurn) {
  // Guards the figure that kClocksPerTurn is built on; with another pacing the times below would
  // mean nothing.
  ASSERT_EQ(rig.machine.Settings().idle_turns_per_second, 40000u);
  rig.status.DrawStatusBox();
  rig.SetPosition(500);
  const std::uint64_t start = rig.machine.Now();
  std::vector<std::uint64_t> call_times;
  std::vector<std::string> labels;
  // The callback runs on refresh turns, not on each turn, and it is what ends the loop here by
  // setting Ended on its second call.
  rig.status.StatusLoop([&] {
    call_times.push_back(rig.machine.Now() - start);
    labels.push_back(rig.RowText(9).substr(0, 65));
    if (call_times.size() == 2) vox::WritableTransportState(rig.transport).Ended = true;
  });
  ASSERT_EQ(call_times.size(), 2u);
  // The refresh ran before the extra work of the same turn.
  EXPECT_EQ(labels[0], "           Position      500 ,    Ratio: 50 %,    Speed:  8000 Hz");
  // The tolerance of one clock demands that fractions of a clock carry over between turns: cutting
  // 29.83 to 29 would come out about 830 clocks short after 1000 turns.
  EXPECT_NEAR(static_cast<double>(call_times[0]), 1000 * kClocksPerTurn, 1.0);
  EXPECT_NEAR(static_cast<double>(call_times[1]), 2000 * kClocksPerTurn, 1.0);
  EXPECT_EQ(rig.machine.Now() - start, call_times[1]);  // Ended ends the loop before another turn
}

// Esc arrives inside a turn's wait (the keyboard interrupt), stops the sound and sets Ended; the
// turn that follows would be a refresh turn. The screen left behind keeps where playback stood,
// not the position of the stopped transport.
TEST_F(StatusLoopTest, AnEndDuringTheWaitOfARefreshTurnLeavesTheLastPositionShown) {
  rig.status.DrawStatusBox();
  rig.SetPosition(500);
  const std::uint64_t start = rig.machine.Now();
  // The key's action, at the moment the foreground moves time past the turn's wait.
  struct KeyAtTime : pc::HostAudio {
    std::function<void(std::uint64_t)> moved;
    std::uint64_t ForegroundMovedTime(std::uint64_t now) override {
      moved(now);
      return 0;
    }
  } key;
  key.moved = [&](std::uint64_t now) {
    // 1999.5 turns lies between the end of turn 1999 and that of turn 2000, so the key falls in
    // the wait of the second refresh turn. The test on Ended makes it act just once.
    if (rig.transport.state().Ended || static_cast<double>(now - start) < 1999.5 * kClocksPerTurn) return;
    rig.SetPosition(0);
    vox::WritableTransportState(rig.transport).Ended = true;
  };
  rig.machine.host().audio = &key;
  int calls = 0;
  rig.status.StatusLoop([&] { ++calls; });
  // Ended has to be looked at after the wait and before the refresh. Otherwise the second refresh
  // would show position 0 and the callback would run twice.
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(rig.RowText(9).substr(0, 65), "           Position      500 ,    Ratio: 50 %,    Speed:  8000 Hz");
}

TEST_F(StatusLoopTest, WithoutShowInfoOnlyTheExtraWorkRunsUntilShowInfoIsSet) {
  rig.show_info = false;
  rig.status.DrawStatusBox();
  rig.SetPosition(500);
  int calls = 0;
  std::vector<std::vector<int>> written;
  rig.status.StatusLoop([&] {
    // Taken before show_info is switched on, so the first entry shows the row as the loop leaves
    // it with the display off.
    written.push_back(rig.Written(9));
    if (++calls == 1) rig.show_info = true;  // as a shell does
    if (calls == 2) vox::WritableTransportState(rig.transport).Ended = true;
  });
  ASSERT_EQ(written.size(), 2u);
  EXPECT_TRUE(written[0].empty());
  // The loop fills in the three number fields but not the label text, which DrawStatusBox draws.
  // Nothing had been shown before, so all three count as changed.
  EXPECT_EQ(written[1], Columns({{20, 9}, {41, 3}, {58, 5}}));
}

TEST_F(StatusLoopTest, ReturnsAtOnceWhenEndedIsAlreadySet) {
  vox::WritableTransportState(rig.transport).Ended = true;
  const std::uint64_t start = rig.machine.Now();
  int calls = 0;
  rig.status.StatusLoop([&] { ++calls; });
  EXPECT_EQ(calls, 0);
  // Ended is tested before the first turn's wait, so not even one clock passes.
  EXPECT_EQ(rig.machine.Now(), start);
}

}  // namespace
