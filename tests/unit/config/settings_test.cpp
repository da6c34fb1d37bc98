// The switches: what each sets, the value checks with their exact messages, the help switch,
// the usage screen and the missing sample file.
#include <sstream>
#include <string>
#include <vector>

#include "config_rig.h"

namespace config_test {
namespace {

// Flattens the settings into one string so that a single comparison covers them all and a failure
// prints both states in full. A field missing from this text is not compared. The brackets make
// leading blanks in the two text fields visible, and the int conversion keeps a small integer type
// from printing as a character.
std::string Describe(const vox::PlayerSettings& p) {
  std::ostringstream out;
  out << "ShowInfo=" << p.ShowInfo << " ShowHints=" << p.ShowHints << " ShellMode=" << p.ShellMode << " ShellCommand=["
      << p.ShellCommand << "] SpeedSwitch=" << p.SpeedSwitch << " CarrierSwitch=" << p.CarrierSwitch
      << " ShellBufferSize=" << p.ShellBufferSize << " CallOldClock=" << p.CallOldClock
      << " RepeatGiven=" << p.RepeatGiven << " RepeatSwitch=" << int{p.RepeatSwitch} << " WideScope=" << p.WideScope
      << " VideoSwitch=[" << p.VideoSwitch << "] PortSwitch=" << p.PortSwitch << " DeviceDigit=" << p.DeviceDigit
      << " MouseControl=" << p.MouseControl;
  return out.str();
}

// A row names only what its switches change: expect is applied to a default PlayerSettings, and
// the result must equal the program's in every field that Describe prints. A switch that also
// touches some other printed field therefore fails its row.
struct SwitchCase {
  std::string switches;
  std::function<void(vox::PlayerSettings&)> expect;  // the changes from the defaults
  vox::Build build = vox::Build::kText;
};

TEST_F(ConfigTest, EverySwitchSetsItsField) {
  using P = vox::PlayerSettings;
  // A bare number is decimal, while a leading $ or, for /P, a trailing h makes it hexadecimal:
  // /P378 gives 378, but /P378h gives 888. The smallest and largest values here pair with the
  // rejected neighbours in BadValuesEndWithTheirMessage, such as 55000 here and 55001 there.
  const std::vector<SwitchCase> cases = {
      {"/s8000", [](P& p) { p.SpeedSwitch = 8000; }},
      {"-S8000", [](P& p) { p.SpeedSwitch = 8000; }},
      {"/S:8000", [](P& p) { p.SpeedSwitch = 8000; }},
      {"/S1000", [](P& p) { p.SpeedSwitch = 1000; }},
      {"/S55000", [](P& p) { p.SpeedSwitch = 55000; }},
      {"/S$1F40", [](P& p) { p.SpeedSwitch = 8000; }},
      {"/S8000 /S9000", [](P& p) { p.SpeedSwitch = 9000; }},
      {"/S4294968296", [](P& p) { p.SpeedSwitch = 1000; }},  // 2^32 + 1000: the parser wraps
      {"/F30000", [](P& p) { p.CarrierSwitch = 30000; }},
      {"/f1000", [](P& p) { p.CarrierSwitch = 1000; }},
      {"/B655360", [](P& p) { p.ShellBufferSize = 655360; }},
      {"/B1", [](P& p) { p.ShellBufferSize = 1; }},
      {"/P378", [](P& p) { p.PortSwitch = 378; }},
      {"/P378h", [](P& p) { p.PortSwitch = 0x378; }},
      {"/P378H", [](P& p) { p.PortSwitch = 0x378; }},
      {"/P$378", [](P& p) { p.PortSwitch = 0x378; }},
      {"/P20", [](P& p) { p.PortSwitch = 20; }},
      {"/p3FFh", [](P& p) { p.PortSwitch = 1023; }},
      {"/R",
       [](P& p) {
         // RepeatGiven records that the switch was present, separately from its number: /R alone
         // counts as 1, and /R0 is still a given switch.
         p.RepeatGiven = true;
         p.RepeatSwitch = 1;
       }},
      {"/R0",
       [](P& p) {
         p.RepeatGiven = true;
         p.RepeatSwitch = 0;
       }},
      {"/r5",
       [](P& p) {
         p.RepeatGiven = true;
         p.RepeatSwitch = 5;
       }},
      {"/R255",
       [](P& p) {
         p.RepeatGiven = true;
         p.RepeatSwitch = 255;
       }},
      {"/Q", [](P& p) { p.ShowInfo = false; }},
      {"/QH", [](P& p) { p.ShowHints = false; }},
      {"-qh", [](P& p) { p.ShowHints = false; }},
      {"/QX", [](P& p) { p.ShowInfo = false; }},
      {"/Q /QH",
       [](P& p) {
         // The two flags are independent: /QH turns off the hints and leaves ShowInfo alone, while
         // /Q and the unknown form /QX turn off ShowInfo.
         p.ShowInfo = false;
         p.ShowHints = false;
       }},
      {"/D",
       [](P& p) {
         p.ShellMode = true;
         p.ShowInfo = false;
       }},
      {"/C=dir",
       [](P& p) {
         p.ShellMode = true;
         p.ShowInfo = false;
         // The command keeps one blank for each switch character taken off the front: two for "/C"
         // and a third for the "=" behind it. Hence "/cdir" gives two blanks, and "/C==x" loses
         // just its first "=".
         p.ShellCommand = "   dir";
       }},
      {"/C",
       [](P& p) {
         p.ShellMode = true;
         p.ShowInfo = false;
         p.ShellCommand = "  ";
       }},
      {"/cdir",
       [](P& p) {
         p.ShellMode = true;
         p.ShowInfo = false;
         p.ShellCommand = "  dir";
       }},
      {"/C==x",
       [](P& p) {
         p.ShellMode = true;
         p.ShowInfo = false;
         p.ShellCommand = "   =x";
       }},
      {"/I", [](P& p) { p.CallOldClock = true; }},
      {"/O", [](P& p) { p.WideScope = true; }},
      {"/V:VGA,2", [](P& p) { p.VideoSwitch = "   VGA,2"; }},
      {"/vEGA", [](P& p) { p.VideoSwitch = "  EGA"; }},
      {"/V", [](P& p) { p.VideoSwitch = "  "; }},
      {"/7", [](P& p) { p.DeviceDigit = 7; }},
      {"/0 /3", [](P& p) { p.DeviceDigit = 3; }},
      {"/X /E / - /Z9 /!", [](P&) {}},
      {"/M", [](P&) {}},
      {"/M", [](P& p) { p.MouseControl = true; }, vox::Build::kFileManager},
  };
  // The sample has to exist, because ReadSettings ends with exit code 1 when it can't find the
  // named file.
  WriteFile(root_ / "a.wav", "RAW");
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(c.switches);
    host_.lines.clear();
    // Start builds a new machine and new modules, so no setting carries over from the row before.
    // The recording host is shared between rows, which is why its lines are cleared by hand.
    Start(" " + c.switches + " a.wav", c.build);
    EXPECT_EQ(RunReadSettings(), 0);
    vox::PlayerSettings expected;
    c.expect(expected);
    EXPECT_EQ(Describe(settings_->Player()), Describe(expected));
    // Exit code 0 alone proves little, since the usage screen ends with 0 too. The empty console
    // shows that ReadSettings accepted the line and simply returned.
    EXPECT_TRUE(host_.lines.empty());
  }
}

// A settings file in the current folder may have come with the samples from anywhere, and its
// /C would run what it says: that /C is passed over. Its other switches, /D included, still
// count, the line's words are told from the tail's exactly, and the file beside the program
// (the installation's own, also when it is the current folder's) keeps its command.
TEST_F(ConfigTest, OnlyTheProgramFoldersSettingsFileMayStartACommand) {
  // The line goes into VOXTA.INI and the tail onto the command line; the other fields are the
  // state expected once both have been read.
  struct Case {
    std::string line;
    std::string tail;
    bool shell_mode;
    std::string command;
    bool show_info;
    std::filesystem::path folder = ".";  // the current folder, from the temporary root
  };
  // In the row of 244 blanks, "/C=ab a.wav" adds 11 characters, so the line alone fills all 255.
  // The tail's /C=ls no longer fits and the line's own /C is passed over, which leaves no command
  // at all.
  const std::vector<Case> cases = {
      {"/C=sh<run.txt", " a.wav", false, "", true},
      {"/Q -c:rm", " a.wav", false, "", false},
      {"/C=x", " a.wav /C=ls", true, "   ls", false},
      {"a.wav /", " /C=ls", true, "   ls", false},
      {"a.wav/", " /C=ls", true, "   ls", false},
      {"/D", " a.wav", true, "", false},
      {"", " a.wav /C=dir", true, "   dir", false},
      {std::string(244, ' ') + "/C=ab a.wav", " /C=ls", false, "", true},  // 255: the tail is cut off
      {"/C=ls", " a.wav", true, "   ls", false, "prog"},
  };
  WriteFile(root_ / "a.wav", "RAW");
  // The sample is named without a folder, so the row that runs inside prog needs its own copy
  // there.
  WriteFile(root_ / "prog" / "a.wav", "RAW");
  for (const Case& c : cases) {
    SCOPED_TRACE("line [" + c.line + "] tail [" + c.tail + "] in " + c.folder.string());
    std::filesystem::current_path(root_ / c.folder);
    WriteFile(root_ / c.folder / "VOXTA.INI", c.line + "\r\n");
    Start(c.tail);
    EXPECT_EQ(RunReadSettings(), 0);
    EXPECT_EQ(settings_->Player().ShellMode, c.shell_mode);
    EXPECT_EQ(settings_->Player().ShellCommand, c.command);
    EXPECT_EQ(settings_->Player().ShowInfo, c.show_info);
    std::filesystem::remove(root_ / c.folder / "VOXTA.INI");
  }
  std::filesystem::current_path(root_);
}

// Here the current folder is the temporary root and holds no settings file, so the command can
// come only from the one beside the program. The "prog" row above covers the case where both
// folders are the same.
TEST_F(ConfigTest, SettingsFileBesideTheProgramMayStartACommand) {
  WriteFile(root_ / "a.wav", "RAW");
  WriteFile(root_ / "prog" / "VOXTA.INI", "/C=ls\r\n");
  Start(" a.wav");
  EXPECT_EQ(RunReadSettings(), 0);
  EXPECT_TRUE(settings_->Player().ShellMode);
  EXPECT_EQ(settings_->Player().ShellCommand, "   ls");
}

// The limit counts the blanks that replace the switch characters: 3 blanks and 76 letters make 79.
// HandleSwitch is called directly, so the length of a command line plays no part.
TEST_F(ConfigTest, LongShellCommandIsCutTo79) {
  WriteFile(root_ / "a.wav", "RAW");
  Start(" a.wav");
  settings_->HandleSwitch("/C=" + std::string(200, 'k'));
  EXPECT_EQ(settings_->Player().ShellCommand, "   " + std::string(76, 'k'));
}

// SetDefaultSettings is not a full reset: the speed goes back to 0, but the device digit and the
// wide scope keep what earlier switches set.
TEST_F(ConfigTest, DefaultsLeaveDeviceDigitAndWideScope) {
  Start("");
  settings_->HandleSwitch("/5");
  settings_->HandleSwitch("/O");
  settings_->HandleSwitch("/S8000");
  settings_->SetDefaultSettings();
  EXPECT_EQ(settings_->Player().DeviceDigit, 5);
  EXPECT_TRUE(settings_->Player().WideScope);
  EXPECT_EQ(settings_->Player().SpeedSwitch, 0);
}

struct ErrorCase {
  std::string switches;
  std::string message;  // the line behind "Error: "
};

TEST_F(ConfigTest, BadValuesEndWithTheirMessage) {
  // Text that isn't a number gives "Incorrect value statement", and a number beyond the limits
  // gives "out of range". The statement is quoted as typed without its switch character, and the
  // value carries the same leading blanks as a /C command, so "S:999" shows one more than "S999".
  // For /S only the colon is a separator; "=" counts as part of the value.
  const std::vector<ErrorCase> cases = {
      {"/S999", "Statement:  S999 , out of range:   999"},
      {"-S999", "Statement:  S999 , out of range:   999"},
      {"/S:999", "Statement:  S:999 , out of range:    999"},
      {"/s55001", "Statement:  s55001 , out of range:   55001"},
      {"/Sabc", "Incorrect value statement:   abc"},
      {"/S", "Incorrect value statement:   "},
      {"/S=8000", "Incorrect value statement:   =8000"},
      {"/S-5", "Incorrect value statement:   -5"},
      {"/F999", "Statement:  F999 , out of range:   999"},
      {"/P19", "Statement:  P19 , out of range:   19"},
      {"/P400h", "Statement:  P400h , out of range:   400h"},
      {"/Pxyz", "Incorrect value statement:   xyz"},
      {"/R256", "Statement:  R256 , out of range:   256"},
      {"/B655361", "Statement:  B655361 , out of range:   655361"},
      {"/B0", "Statement:  B0 , out of range:   0"},
      {"/S8000 /P19 /S999", "Statement:  P19 , out of range:   19"},  // the first error ends it
  };
  WriteFile(root_ / "a.wav", "RAW");
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.switches);
    host_.lines.clear();
    // The /Q behind the bad switch is a probe: had reading gone on after the error, ShowInfo would
    // be false.
    Start(" " + c.switches + " /Q a.wav");
    EXPECT_EQ(RunReadSettings(), 1);
    EXPECT_EQ(host_.lines, (std::vector<std::string>{"Error: " + c.message, "Halting!"}));
    EXPECT_TRUE(settings_->Player().ShowInfo);  // the switches behind the error are not looked at
  }
}

TEST_F(ConfigTest, HelpSwitchGivesTheVocReportOrTheInfoScreen) {
  WriteFile(root_ / "song.voc", SmallVocFile());
  // The length is passed explicitly because the zero bytes in the header would otherwise end the
  // string after 5 characters.
  WriteFile(root_ / "song.wav", std::string("RIFF\x24\x00\x00\x00WAVEfmt ", 16));
  // This file has the extension but not the signature, so its /H row shows that the contents
  // decide whether a report is given.
  WriteFile(root_ / "raw.voc", std::string(100, '\x80'));
  struct HelpCase {
    std::string tail;
    bool report;
    vox::Build build = vox::Build::kText;
  };
  const std::vector<HelpCase> cases = {
      {" /H song.voc", true},
      {" song.voc -?", true},
      {" /h SONG.VOC", true, vox::Build::kFileManager},
      {" /h so*.voc", true},  // a pattern stands for the first file it matches
      {" /? song.wav", false},
      {" /H raw.voc", false},
      {" /H missing.voc", false},
      {" /H", false},
      {" -h /S999", false},  // the help comes first and ends the program
      {" /?", false, vox::Build::kFileManager},
  };
  for (const HelpCase& c : cases) {
    SCOPED_TRACE(c.tail);
    host_.lines.clear();
    host_.standard_output.clear();
    Start(c.tail, c.build);
    EXPECT_EQ(RunReadSettings(), 0);
    std::vector<std::string> expected;
    if (c.build == vox::Build::kFileManager) {
      // The file-manager build writes these banner lines before either outcome; the text build
      // goes straight to the report or the info screen.
      expected = {"Voxtane for Multimedia  ver. 0.99.04",
                  "PCSpeaker, COVOX and SoundBlaster Supported",
                  std::string(vox::kCreditLine),
                  ""};
    }
    if (c.report) {
      // The two outcomes use different channels: the report goes to standard output, the info
      // screen to the console lines.
      EXPECT_NE(host_.standard_output.find("-VOC Header Block:"), std::string::npos);
    } else {
      EXPECT_EQ(host_.standard_output, "");
      expected.push_back("    Program  plays  samples  on  digit2analog  converter:");
    }
    // This check must come before the resize, which would pad a short list with empty strings and
    // could hide a missing blank line at the end of the banner. Only the start is compared here;
    // the full info screen is checked against its golden text in the screen tests.
    ASSERT_GE(host_.lines.size(), expected.size());
    host_.lines.resize(expected.size());
    EXPECT_EQ(host_.lines, expected);
  }
}

// The counterpart of the "-h /S999" row above: switches are handled from left to right, and
// whichever ends the program first decides the result.
TEST_F(ConfigTest, ErrorBeforeHelpIsReported) {
  Start(" /S999 /H");
  EXPECT_EQ(RunReadSettings(), 1);
  EXPECT_EQ(host_.lines, (std::vector<std::string>{"Error: Statement:  S999 , out of range:   999", "Halting!"}));
}

TEST_F(ConfigTest, NoSampleFileNamedGivesUsageAfterTheSwitches) {
  // Blanks, valid switches and lone switch characters all leave the sample unnamed, so each of
  // these tails leads to the usage screen.
  for (const std::string tail : {"", " ", " /Q /S8000", " / -"}) {
    SCOPED_TRACE("[" + tail + "]");
    host_.lines.clear();
    Start(tail);
    EXPECT_EQ(RunReadSettings(), 0);
    ASSERT_FALSE(host_.lines.empty());
    EXPECT_EQ(host_.lines.front(), "Usage:    VOXTA voxta.ext [/n]");
    EXPECT_EQ(host_.lines.back(), "Switches can be specified both at command line and in VOXTA.INI file");
  }
  host_.lines.clear();
  // With no sample named either, the error still wins, which shows that the switches are handled
  // before the missing name is noticed.
  Start(" /Q /B0");
  EXPECT_EQ(RunReadSettings(), 1);
  EXPECT_EQ(host_.lines.front(), "Error: Statement:  B0 , out of range:   0");
}

// The message keeps the typed upper and lower case, unlike the name of a found file, which the
// next test expects in capitals.
TEST_F(ConfigTest, MissingSampleFileIsNamedAsTyped) {
  WriteFile(root_ / "VOXTA.INI", "/S11025");
  Start(" /S8000 Music\\Missing.Wav");
  EXPECT_EQ(RunReadSettings(), 1);
  EXPECT_EQ(host_.lines, (std::vector<std::string>{"Error: Can't find source file: Music\\Missing.Wav", "Halting!"}));
}

TEST_F(ConfigTest, FoundSampleFileReturnsQuietly) {
  WriteFile(root_ / "VOXTA.INI", "/S11025 /Q");
  // The name on disk and the typed name differ in case on purpose: the lookup has to match them on
  // a host that tells the two apart.
  WriteFile(root_ / "Song.voc", SmallVocFile());
  Start(" /S8000 song.voc");
  EXPECT_EQ(RunReadSettings(), 0);
  EXPECT_TRUE(host_.lines.empty());
  // Both sources set the speed, 11025 in the settings file and 8000 in the tail, and the later one
  // replaces the earlier.
  EXPECT_EQ(settings_->Player().SpeedSwitch, 8000);  // the command line wins
  EXPECT_FALSE(settings_->Player().ShowInfo);        // and the settings file's /Q still applies
  EXPECT_EQ(params_->SoundFileName, "SONG.VOC");
  // The size is that of the whole file, 37 bytes here: the 26-byte header, the 10-byte sound block
  // and the end marker.
  EXPECT_EQ(params_->SoundFileSize, static_cast<std::int32_t>(SmallVocFile().size()));
}

}  // namespace
}  // namespace config_test
