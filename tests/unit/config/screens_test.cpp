// The fixed screens line by line against the checked-in texts, and the file-manager build's
// pause for a key.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "config_rig.h"

namespace config_test {
namespace {

std::vector<std::string> GoldenLines(const std::string& name) {
  std::ifstream in(std::string(VOXTANE_SOURCE_DIR) + "/tests/golden/screens/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  std::vector<std::string> lines;
  std::string line;
  while (std::getline(in, line)) lines.push_back(line);
  return lines;
}

void ExpectLines(const std::vector<std::string>& actual, const std::string& golden) {
  const std::vector<std::string> expected = GoldenLines(golden);
  for (std::size_t i = 0; i < std::max(actual.size(), expected.size()); ++i) {
    EXPECT_EQ(i < actual.size() ? actual[i] : "<missing>", i < expected.size() ? expected[i] : "<extra>")
        << golden << " line " << i + 1;
  }
}

struct ScreenCase {
  std::string name;
  vox::Build build;
  std::function<void(vox::FixedScreens&)> write;
  int exit_code;  // -1: the program goes on
  std::string golden;
};

TEST_F(ConfigTest, FixedScreensMatchTheirTexts) {
  const std::vector<ScreenCase> cases = {
      {"banner", vox::Build::kText, [](vox::FixedScreens& s) { s.WriteBanner(); }, -1, "banner.txt"},
      {"banner, file manager",
       vox::Build::kFileManager,
       [](vox::FixedScreens& s) { s.WriteBanner(); },
       -1,
       "banner.txt"},
      {"keys", vox::Build::kText, [](vox::FixedScreens& s) { s.WriteKeyHelp(); }, -1, "key_help_text.txt"},
      {"keys, graphic", vox::Build::kGraphic, [](vox::FixedScreens& s) { s.WriteKeyHelp(); }, -1, "key_help_text.txt"},
      {"keys, file manager",
       vox::Build::kFileManager,
       [](vox::FixedScreens& s) { s.WriteKeyHelp(); },
       -1,
       "key_help_dirvox.txt"},
      {"info", vox::Build::kText, [](vox::FixedScreens& s) { s.WriteInfoScreen(); }, 0, "info.txt"},
      {"info, file manager",
       vox::Build::kFileManager,
       [](vox::FixedScreens& s) { s.WriteInfoScreen(); },
       0,
       "info.txt"},
      {"usage", vox::Build::kText, [](vox::FixedScreens& s) { s.WriteUsage(); }, 0, "usage_text.txt"},
      {"usage, graphic", vox::Build::kGraphic, [](vox::FixedScreens& s) { s.WriteUsage(); }, 0, "usage_text.txt"},
      {"usage, file manager",
       vox::Build::kFileManager,
       [](vox::FixedScreens& s) { s.WriteUsage(); },
       -1,
       "usage_dirvox.txt"},
      {"usage sequence",
       vox::Build::kFileManager,
       [](vox::FixedScreens& s) { s.UsageSequence(); },
       0,
       "usage_sequence_dirvox.txt"},
  };
  host_.input_ended = true;  // the pauses of the usage sequence return at once
  for (const ScreenCase& c : cases) {
    SCOPED_TRACE(c.name);
    host_.lines.clear();
    Start("", c.build);
    bool returned = false;
    const int code = Run([&] {
      c.write(*screens_);
      returned = true;
    });
    if (c.exit_code < 0) {
      EXPECT_TRUE(returned);
    } else {
      EXPECT_FALSE(returned);
      EXPECT_EQ(code, c.exit_code);
    }
    ExpectLines(host_.lines, c.golden);
    EXPECT_EQ(host_.standard_output, "");  // the screens never go to standard output
  }
}

TEST_F(ConfigTest, NoArgumentsGiveTheUsageScreen) {
  struct UsageCase {
    vox::Build build;
    std::string golden;
  };
  host_.input_ended = true;
  for (const UsageCase& c : {UsageCase{vox::Build::kText, "usage_text.txt"},
                             UsageCase{vox::Build::kGraphic, "usage_text.txt"},
                             UsageCase{vox::Build::kFileManager, "usage_sequence_dirvox.txt"}}) {
    host_.lines.clear();
    Start("", c.build);
    EXPECT_EQ(RunReadSettings(), 0);
    ExpectLines(host_.lines, c.golden);
  }
}

// A key word for the BIOS buffer: scan code in the high byte, character in the low one.
constexpr std::uint16_t kKeyA = 0x1E61;
constexpr std::uint16_t kKeyUp = 0x4800;  // extended: character 0
constexpr std::uint16_t kKeyEnter = 0x1C0D;

TEST_F(ConfigTest, PauseDiscardsWaitingKeysThenWaitsForOne) {
  pc::MachineSettings settings;
  constexpr std::uint64_t kTypedAt = 5000;   // PIT clocks
  constexpr std::uint64_t kLaterAt = 50000;  // a key for whatever comes next
  settings.keys = {{kTypedAt, "b"}, {kLaterAt, "c"}};
  Start("", vox::Build::kFileManager, settings);
  machine_->bios().PushKey(kKeyA);
  machine_->bios().PushKey(kKeyUp);
  machine_->bios().PushKey(kKeyEnter);
  screens_->PauseForKey();
  EXPECT_GE(machine_->Now(), kTypedAt);  // it waited for the key typed later
  EXPECT_LT(machine_->Now(), kLaterAt);
  EXPECT_FALSE(machine_->bios().PeekKey().has_value());
  EXPECT_EQ(host_.lines, (std::vector<std::string>{"", "  Press any key to continue...", ""}));

  // The next pause waits for the next key; an extended key is taken whole.
  screens_->PauseForKey();
  EXPECT_GE(machine_->Now(), kLaterAt);
  machine_->bios().PushKey(kKeyUp);
  host_.input_ended = true;  // the key already waiting is discarded, then no key can come
  screens_->PauseForKey();
  EXPECT_FALSE(machine_->bios().PeekKey().has_value());
}

TEST_F(ConfigTest, PauseUsesTheWaitItIsGiven) {
  Start("", vox::Build::kFileManager);
  int waits = 0;
  screens_->SetWaitProcedure([&waits] { ++waits; });
  Run([this] { screens_->UsageSequence(); });
  EXPECT_EQ(waits, 2);
}

}  // namespace
}  // namespace config_test
