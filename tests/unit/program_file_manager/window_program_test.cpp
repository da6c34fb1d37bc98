// The file-manager build's whole program in-process on the fast clock: its window as it stands
// while the sample plays.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "driver/program.h"
#include "platform/machine/sound_hardware.h"
#include "unit/machine/machine_fixture.h"

namespace {

// Reads the text screen once, half a second into the run (the window is up while the sample
// plays), and fails a run that does not end at 30 s of emulated time.
class ScreenAtHalfASecond : public pc::HostAudio {
 public:
  explicit ScreenAtHalfASecond(pc::Machine& machine) : machine_(machine) {}
  std::uint64_t ForegroundMovedTime(std::uint64_t now) override {
    if (now > 30ull * pc::kPitClockHz) throw std::runtime_error("the program did not end");
    if (rows.empty() && now >= pc::kPitClockHz / 2) {
      for (int row = 0; row < 25; ++row) {
        std::string text;
        for (int column = 0; column < 80; ++column) {
          const auto offset = static_cast<std::uint16_t>((row * 80 + column) * 2);
          text += static_cast<char>(machine_.memory().Read8(pc::FarAddress{pc::kColourTextSegment, offset}));
        }
        rows.push_back(text);
      }
    }
    return now + pc::kPitClockHz / 100;
  }
  std::vector<std::string> rows;

 private:
  pc::Machine& machine_;
};

TEST(FileManagerProgram, ALongPathKeepsItsFileNameAndTheBoxInTheWindow) {
  // A name that alone is longer than the line has room for: "Playing: C:\" and it are 76
  // characters, of the 69 the interior's 70 columns hold without wrapping.
  const std::string sample = "SEVENTIES_COLLECTION_THE_ALBUM_01_A_SONG_WITH_A_LONG_NAME.RAW";
  machine_test::TestPc pc(pc::ClockMode::kFast, "keys=1:Esc", pc::DosSetup{" " + sample, "C:\\DIRVOX.EXE", {}});
  pc::SoundHardware sound(pc.machine);
  pc.files.Add(sample, std::string(30000, '\x80'));
  ScreenAtHalfASecond screen(pc.machine);
  pc.machine.host().audio = &screen;
  vox::FileManagerProgram program(pc.machine);
  ASSERT_EQ(pc.machine.runtime().Run([&] { program.Main(); }, [](const std::string&) {}), 0) << ::testing::PrintToString(pc.host.lines);
  ASSERT_EQ(screen.rows.size(), 25u);
  const std::vector<std::string>& rows = screen.rows;
  // The window covers rows 3 to 14 (from 0), its interior columns 5 to 74.
  EXPECT_NE(rows[3].find(" Voxtane for Multimedia "), std::string::npos) << rows[3];
  EXPECT_NE(rows[4].find("PCSpeaker, COVOX and SoundBlaster Supported"), std::string::npos) << rows[4];
  // The "Playing: " line fits the interior and ends with the file's own name.
  const std::string playing = rows[7].substr(5, 70);
  EXPECT_EQ(playing.substr(0, 12), "Playing: ...") << playing;
  EXPECT_EQ(playing.substr(12, 57), sample.substr(sample.size() - 57)) << playing;
  EXPECT_EQ(playing[69], ' ') << playing;
  EXPECT_EQ(rows[8].substr(5, 9), "Device : ") << rows[8];
  EXPECT_NE(rows[9].find("Position"), std::string::npos) << rows[9];
  // The status box on interior rows 7 to 9, inside the frame.
  EXPECT_EQ(static_cast<std::uint8_t>(rows[10][5]), 0xDA) << rows[10];
  EXPECT_EQ(static_cast<std::uint8_t>(rows[12][5]), 0xC0) << rows[12];
  EXPECT_EQ(static_cast<std::uint8_t>(rows[14][4]), 0xC8) << rows[14];  // the frame's bottom left
}

}  // namespace
