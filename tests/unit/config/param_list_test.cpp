// The parameter list: words of the merged text, the settings-file line in front of the command
// tail, the sample file found from the first plain word.
#include <optional>
#include <string>
#include <vector>

#include "config_rig.h"

namespace config_test {
namespace {

using Words = std::vector<std::string>;

// One text and what the list should make of it: words is what GetWord returns for 1, 2, 3 and so
// on, plain is what remains for GetPlainWord once the words starting with / or - are passed over.
// "/S 8000" has the words "/S" and "8000" but the one plain word "8000".
struct WordCase {
  std::string text;
  Words words;
  Words plain;
};

// Reads the words back through GetWord and GetPlainWord until the first empty one.
Words AllWords(const vox::ParamList& params) {
  Words words;
  // Word numbers start at 1. The counter is wider than the std::uint8_t argument so that the loop
  // can end at 256; an 8-bit counter would wrap to 0 and the limit would never be reached.
  for (unsigned n = 1; n < 256; ++n) {
    std::string word = params.GetWord(static_cast<std::uint8_t>(n));
    if (word.empty()) break;
    words.push_back(word);
  }
  return words;
}

Words AllPlainWords(const vox::ParamList& params) {
  Words words;
  for (unsigned n = 1; n < 256; ++n) {
    std::string word = params.GetPlainWord(static_cast<std::uint8_t>(n));
    if (word.empty()) break;
    words.push_back(word);
  }
  return words;
}

// A slash splits a word anywhere, a dash just at its start, so "a/b" gives two words and "a-b.voc"
// one. Of several switch characters in a row the last one starts the word: "--x" gives "-x". A
// lone slash is dropped when a blank follows it but is a word of its own at the end of the text.
// Control characters separate words like blanks, while bytes from 7Fh up belong to them.
TEST_F(ConfigTest, WordsOfTheParameterText) {
  const std::string long_tail = std::string(253, ' ') + "ab";  // the last word ends at 255
  const std::vector<WordCase> cases = {
      {" /s8000 song.wav", {"/s8000", "song.wav"}, {"song.wav"}},
      {" /S8000/R2", {"/S8000", "/R2"}, {}},
      {" -S8000 a-b.voc", {"-S8000", "a-b.voc"}, {"a-b.voc"}},
      {" --x", {"-x"}, {}},
      {" /-x", {"-x"}, {}},
      {" x.wav / y", {"x.wav", "y"}, {"x.wav", "y"}},
      {" x.wav /", {"x.wav", "/"}, {"x.wav"}},
      {" x.wav -", {"x.wav", "-"}, {"x.wav"}},
      {" x.wav/", {"x.wav", "/"}, {"x.wav"}},
      {" //", {"/"}, {}},
      {" /S 8000", {"/S", "8000"}, {"8000"}},
      {" a/b", {"a", "/b"}, {"a"}},
      {"", {}, {}},
      {"    ", {}, {}},
      {"\ta\x01"
       "b\x1a"
       "c\n/q\r",
       {"a", "b", "c", "/q"},
       {"a", "b", "c"}},
      {" \xe9t\xe9 \x7f", {"\xe9t\xe9", "\x7f"}, {"\xe9t\xe9", "\x7f"}},
      {"/Q one two three", {"/Q", "one", "two", "three"}, {"one", "two", "three"}},
      {long_tail, {"ab"}, {"ab"}},
  };
  // One start serves all cases because each writes ParamText itself. That also gets past the
  // 79-character cut of a command tail, which the 255-character text would not survive.
  Start("");
  for (const WordCase& c : cases) {
    SCOPED_TRACE("text: [" + c.text + "]");
    params_->ParamText = c.text;
    // The count has to match the new text before plain words are read, since GetPlainWord goes no
    // further than WordCount.
    params_->WordCount = params_->CountWords();
    EXPECT_EQ(AllWords(*params_), c.words);
    EXPECT_EQ(params_->CountWords(), c.words.size());
    EXPECT_EQ(AllPlainWords(*params_), c.plain);
    EXPECT_EQ(params_->CountPlainWords(), c.plain.size());
    // Word numbers beyond the last word stay empty, also far beyond it.
    EXPECT_EQ(params_->GetWord(static_cast<std::uint8_t>(c.words.size() + 1)), "");
    EXPECT_EQ(params_->GetWord(255), "");
  }
}

TEST_F(ConfigTest, PlainWordsLookOnlyAtTheCountedWords) {
  Start(" a.wav b.wav");
  // The text still holds two words, so b.wav is out of reach because of the count alone.
  params_->WordCount = 1;  // a count older than the text
  EXPECT_EQ(params_->GetPlainWord(1), "a.wav");
  EXPECT_EQ(params_->GetPlainWord(2), "");
}

TEST_F(ConfigTest, CommandTailIsCutTo79Characters) {
  // 91 characters: the cut to 79 keeps the blank and 78 letters, which still make one word.
  const std::string tail = " " + std::string(90, 'n');
  Start(tail);
  EXPECT_EQ(params_->ParamText, tail.substr(0, 79));
  EXPECT_EQ(params_->WordCount, 1);
  EXPECT_EQ(params_->ProgramPath, ProgramPath());
}

// An absent optional means that no file is written, which differs from an empty file: with the
// tail " a.voc" the first leaves the text alone, the second still puts the separating blank in
// front and gives two blanks.
struct MergeCase {
  std::string name;
  std::optional<std::string> here;    // VOXTA.INI in the current directory
  std::optional<std::string> beside;  // VOXTA.INI beside the program
  std::string tail;
  std::string param_text;
};

TEST_F(ConfigTest, SettingsLineGoesInFrontOfTheCommandTail) {
  // 7 + 247 + 1 = 255 characters, the most the merged text holds here. Neither the separating
  // blank nor the command tail fits behind it, so the line alone is expected.
  const std::string line255 = "/S11025" + std::string(247, ' ') + "y";
  // A carriage return or the 1Ah mark ends the line; a line feed alone does not and stays in the
  // text. The binary case keeps its zero byte and is cut at 6 + 249 = 255 bytes.
  const std::vector<MergeCase> cases = {
      {"no settings file", {}, {}, " /S8000 a.voc", " /S8000 a.voc"},
      {"line first", "/S11025 /Q\r\nsecond line\r\n", {}, " /S8000 a.voc", "/S11025 /Q  /S8000 a.voc"},
      {"beside the program", {}, "/R2\r\n", " a.voc", "/R2  a.voc"},
      {"current directory preferred", "/S11025", "/S22050", " a.voc", "/S11025  a.voc"},
      {"empty file", "", {}, " a.voc", "  a.voc"},
      {"line of 255", line255 + "\r\n", {}, " /S8000 a.voc", line255},
      {"longer line cut", std::string(300, 'z'), {}, " a.voc", std::string(255, 'z')},
      {"line feeds alone", "/S8000\nsong.wav\n/Q\r\n/R2\r\n", {}, "", "/S8000\nsong.wav\n/Q "},
      {"end-of-file mark", "/Q\x1a/S9000", {}, " a", "/Q  a"},
      {"byte-order mark", "\xef\xbb\xbf/S8000\r\n", {}, " a.voc", "/S8000  a.voc"},
      {"byte-order mark alone", "\xef\xbb\xbf", {}, " a.voc", "  a.voc"},
      {"byte-order mark beside the program", {}, "\xef\xbb\xbf/R2", " a.voc", "/R2  a.voc"},
      {"mark only at the start", "/Q \xef\xbb\xbf", {}, " a", "/Q \xef\xbb\xbf  a"},
      {"part of a mark stays", "\xef\xbbx", {}, " a", "\xef\xbbx  a"},
      {"binary",
       std::string("\x00\x01/I\xff\x80", 6) + std::string(500, '\x02'),
       {},
       " a",
       std::string("\x00\x01/I\xff\x80", 6) + std::string(249, '\x02')},
  };
  for (const MergeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one temporary folder, so files from the case before must go first; removing
    // a file that is not there is no error.
    std::filesystem::remove(root_ / "VOXTA.INI");
    std::filesystem::remove(root_ / "prog" / "VOXTA.INI");
    if (c.here) WriteFile(root_ / "VOXTA.INI", *c.here);
    if (c.beside) WriteFile(root_ / "prog" / "VOXTA.INI", *c.beside);
    // A new start brings back the bare command tail. Without it the line would be merged into the
    // text of the case before.
    Start(c.tail);
    params_->ReadSettingsFile();
    EXPECT_EQ(params_->ParamText, c.param_text);
    EXPECT_EQ(params_->WordCount, params_->CountWords());
    EXPECT_EQ(params_->PendingIoResult(), 0);
  }
}

TEST_F(ConfigTest, SettingsFileNamesInLowerCaseAreFound) {
  WriteFile(root_ / "prog" / "voxta.ini", "/O");
  Start(" a");
  params_->ReadSettingsFile();
  EXPECT_EQ(params_->ParamText, "/O  a");
}

// With just the folder there, the text stays as it was, without even the separating blank. The
// second half shows that the folder does not hide a real file beside the program.
TEST_F(ConfigTest, FolderNamedLikeTheSettingsFileIsNoSettingsFile) {
  std::filesystem::create_directories(root_ / "VOXTA.INI");
  Start(" a.voc");
  params_->ReadSettingsFile();
  EXPECT_EQ(params_->ParamText, " a.voc");

  WriteFile(root_ / "prog" / "VOXTA.INI", "/Q");
  Start(" a.voc");
  params_->ReadSettingsFile();
  EXPECT_EQ(params_->ParamText, "/Q  a.voc");
  EXPECT_EQ(params_->PendingIoResult(), 0);
}

// Both files are present, so the result tells which name was used. Start sets the file manager's
// name after InitParamList.
TEST_F(ConfigTest, FileManagerBuildReadsItsOwnSettingsFile) {
  WriteFile(root_ / "VOXTA.INI", "/S11025");
  WriteFile(root_ / "DIRVOX.INI", "/S22050");
  Start(" a.voc", vox::Build::kFileManager);
  params_->ReadSettingsFile();
  EXPECT_EQ(params_->ParamText, "/S22050  a.voc");
}

TEST_F(ConfigTest, LargeSettingsFileIsReadOnlyAsFarAsTheLine) {
  WriteFile(root_ / "VOXTA.INI", std::string(10 * 1024 * 1024, 'A'));
  Start(" a.voc");
  // The probe file system outlives the machine, so whatever Start may have read is taken out of
  // the count.
  files_.bytes_read_total = 0;
  params_->ReadSettingsFile();
  EXPECT_EQ(params_->ParamText, std::string(255, 'A'));
  EXPECT_LE(files_.bytes_read_total, 512u);
  EXPECT_EQ(files_.closes, 1);  // and the file is closed again
}

TEST_F(ConfigTest, UnreadableSettingsFileLeavesARunErrorPending) {
  // run_error is the number the program should end with. A failed open passes on the DOS error's
  // own number, such as 5 for access denied; a failed read gives kRunErrorDiskRead.
  struct FailCase {
    std::string name;
    bool fail_open;
    pc::DosError error;
    int run_error;
  };
  const std::vector<FailCase> cases = {
      {"open: access denied", true, pc::DosError::kAccessDenied, 5},
      {"open: gone since the look-up", true, pc::DosError::kFileNotFound, 2},
      {"open: path not found", true, pc::DosError::kPathNotFound, 3},
      {"read fails", false, pc::DosError::kReadFault, pc::kRunErrorDiskRead},
  };
  // The probe lets the first read of this file through and fails the next, so /S11025 may already
  // have arrived when the error comes. It must still have no effect.
  WriteFile(root_ / "VOXTA.INI", "/S11025 " + std::string(200, 'x'));
  // The sample file has to exist, so that its look-up adds no failure of its own.
  WriteFile(root_ / "a.wav", "RAW");
  for (const FailCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The probe compares names after ExpandPath, hence the full DOS form. It fails Open but not
    // FindFirst, so the file is found and then cannot be opened.
    files_.fail_open_name = c.fail_open ? DosForm(root_ / "VOXTA.INI") : "";
    files_.fail_open_error = c.error;
    files_.fail_read_name = c.fail_open ? "" : DosForm(root_ / "VOXTA.INI");
    host_.lines.clear();
    Start(" a.wav");
    // The settings are read to the end with an empty line in front of the command tail ...
    EXPECT_EQ(RunReadSettings(), 0);
    EXPECT_EQ(params_->ParamText, "  a.wav");
    EXPECT_EQ(settings_->Player().SpeedSwitch, 0);
    // Looking at the pending result does not clear it: the Run below still ends with the same
    // number.
    EXPECT_EQ(params_->PendingIoResult(), c.run_error);
    // ... and the next console output ends the program with the run-time error.
    EXPECT_EQ(Run([this] { screens_->WriteKeyHelp(); }), c.run_error);
    EXPECT_TRUE(host_.lines.empty());
  }
}

// Two things go wrong here, the settings file and the missing sample file. The exit code 5 and the
// absence of console lines show that the earlier error wins.
TEST_F(ConfigTest, PendingRunErrorComesBeforeAnErrorMessage) {
  WriteFile(root_ / "VOXTA.INI", "/Q");
  files_.fail_open_name = DosForm(root_ / "VOXTA.INI");
  files_.fail_open_error = pc::DosError::kAccessDenied;
  Start(" missing.wav");
  EXPECT_EQ(RunReadSettings(), 5);
  EXPECT_TRUE(host_.lines.empty());
}

struct LookUpCase {
  std::string tail;
  bool found;
  std::string sound_file_name;
  std::string given_file_name;
  std::int32_t size;
};

// The look-up ignores case and gives the name found in upper case with the folder as typed, also
// for a pattern. GivenFileName keeps the user's spelling. When the first plain word is not found,
// the second is not tried, although b.voc exists.
TEST_F(ConfigTest, FirstPlainWordNamesTheSampleFile) {
  WriteFile(root_ / "Music" / "Song.wav", std::string(1234, 'x'));
  WriteFile(root_ / "b.voc", std::string(10, 'b'));
  WriteFile(root_ / "c.voc", std::string(20, 'c'));
  const std::vector<LookUpCase> cases = {
      {" music\\song.wav", true, "MUSIC\\SONG.WAV", "music\\song.wav", 1234},
      {" *.voc", true, "B.VOC", "*.voc", 10},
      {" music\\*.WAV", true, "MUSIC\\SONG.WAV", "music\\*.WAV", 1234},
      {" nothing*.voc", false, "NOTHING*.VOC", "nothing*.voc", 0},
      {" Missing.Wav b.voc", false, "MISSING.WAV", "Missing.Wav", 0},
      {" music", false, "MUSIC", "music", 0},  // a folder is no sample file
  };
  for (const LookUpCase& c : cases) {
    SCOPED_TRACE(c.tail);
    Start(c.tail);
    std::vector<std::string> switches;
    // Set after Start, which builds a new ParamList. The handler refers to a vector of this round,
    // so it must not be called once the round is over.
    params_->SwitchHandler = [&switches](const std::string& word) { switches.push_back(word); };
    params_->ApplySwitches();
    EXPECT_EQ(params_->GivenFileName, c.given_file_name);
    EXPECT_TRUE(switches.empty());
    EXPECT_EQ(params_->SoundFileFound, c.found);
    EXPECT_EQ(params_->SoundFileName, c.sound_file_name);
    EXPECT_EQ(params_->SoundFileSize, c.size);
  }
}

TEST_F(ConfigTest, SlashInsideANameEndsIt) {
  WriteFile(root_ / "Music" / "Song.wav", "x");
  Start(" /S8000 Music/Song.wav");
  std::vector<std::string> switches;
  params_->SwitchHandler = [&switches](const std::string& word) { switches.push_back(word); };
  params_->ApplySwitches();
  // "Music" alone is looked up (a folder, so not found), and /Song.wav is a switch word.
  EXPECT_EQ(switches, (Words{"/S8000", "/Song.wav"}));
  EXPECT_EQ(params_->GivenFileName, "Music");
  EXPECT_FALSE(params_->SoundFileFound);
  EXPECT_EQ(params_->SoundFileName, "MUSIC");
}

// The settings line stands in front, so its name is plain word 1 and the one from the command tail
// moves to 2. The sizes 1 and 2 tell the files apart.
TEST_F(ConfigTest, SettingsLineNameBecomesTheSampleFile) {
  WriteFile(root_ / "VOXTA.INI", "first.wav /Q");
  WriteFile(root_ / "first.wav", "1");
  WriteFile(root_ / "second.wav", "22");
  Start(" second.wav");
  params_->ReadSettingsFile();
  params_->ApplySwitches();
  EXPECT_EQ(params_->SoundFileName, "FIRST.WAV");
  EXPECT_EQ(params_->SoundFileSize, 1);
  EXPECT_EQ(params_->GetPlainWord(2), "second.wav");
}

// The merged text is "/S11025 -q  /S8000 x.wav / -". The slash before a blank is no word, the dash
// at the end is one, and x.wav goes to the file look-up instead.
TEST_F(ConfigTest, SwitchWordsReachTheHandlerInOrder) {
  WriteFile(root_ / "VOXTA.INI", "/S11025 -q");
  Start(" /S8000 x.wav / -");
  std::vector<std::string> switches;
  params_->SwitchHandler = [&switches](const std::string& word) { switches.push_back(word); };
  params_->ReadSettingsFile();
  params_->ApplySwitches();
  EXPECT_EQ(switches, (Words{"/S11025", "-q", "/S8000", "-"}));
}

TEST_F(ConfigTest, DefaultHelpWritesTheProgramNameAndCredit) {
  // /x means nothing to the default handler; /h ends the program.
  Start(" /x /h a.wav");
  params_->InitParamList();  // the defaults again, before the switch handler replaced them
  EXPECT_EQ(Run([this] { params_->ApplySwitches(); }), 0);
  // Run also gives 0 when the body simply returns, so the lines are the real evidence: exactly
  // two, with none from /x and none about a.wav.
  ASSERT_EQ(host_.lines.size(), 2u);
  EXPECT_EQ(host_.lines[0], "VOXTA, " + std::string(vox::kCreditLine));
  EXPECT_EQ(host_.lines[1], "");
}

}  // namespace
}  // namespace config_test
