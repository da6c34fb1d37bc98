// The command tail and program path as DOS would hand them to the program.
#include "platform/host/files/command_line.h"

#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/files/host_file_system.h"

namespace {

// Binary mode writes the bytes unchanged, so a file's size equals the length of `content`; the
// stream closes on return, so the file is complete before a test looks it up.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// Changes separators only, leaving case and blanks alone: "/tmp/a" becomes "\tmp\a", and a caller
// puts "C:" in front.
std::string Backslashed(std::string text) {
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// root/  Music/My Song.VOC  Music/a.voc  Music/tab<TAB>name.voc  Music/Grüße.voc  Music/1: a.voc
//        c:odd
//        floppy/Song.voc
class CommandLine : public ::testing::Test {
 protected:
  // Each test gets a fresh folder as its current directory, so relative arguments such as
  // "Music/a.voc" resolve inside it.
  void SetUp() override {
    char pattern[] = "/tmp/vox_command_line_XXXXXX";
    // mkdtemp replaces the X's in place, which is why `pattern` is a writable array and not a
    // pointer to a literal.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // Resolves symbolic links, so that expected paths built from `root_` agree with the resolved
    // current directory. realpath allocates the result, which is freed once `root_` holds a copy.
    char* real = realpath(pattern, nullptr);
    root_ = real;
    free(real);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    std::filesystem::create_directory("Music");
    WriteFile("Music/My Song.VOC", "x");
    WriteFile("Music/a.voc", "x");
    WriteFile("Music/tab\tname.voc", "x");
    WriteFile("Music/1: a.voc", "x");
    // The literal is split because a hex escape takes every hex digit that follows: "\x9fe" would
    // be read as one escape.
    WriteFile(
        "Music/Gr\xc3\xbc\xc3\x9f"
        "e.voc",
        "x");
    WriteFile("c:odd", "x");
    std::filesystem::create_directory("floppy");
    WriteFile("floppy/Song.voc", "x");
  }

  void TearDown() override {
    // Leaves the folder before deleting it, so the process is not left in a directory that is
    // gone.
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(root_);
  }

  std::string root_;
  std::filesystem::path old_cwd_;
};

TEST_F(CommandLine, TailWritesPathsTheDosWayAndLeavesSwitchesAlone) {
  host::HostFileSystem fs;
  const std::string dos_root = "C:" + Backslashed(root_);
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  };
  // Each argument gets one blank in front, so an empty one still leaves its blank: "a", "", "b"
  // gives " a  b". Blanks and tabs inside a path that was found become '?', since a blank would
  // split the word; a name that is not found keeps its blank.
  const Case cases[] = {
      {{}, ""},
      {{"/S8000"}, " /S8000"},
      {{"/S8000/R2"}, " /S8000/R2"},
      {{"-S8000"}, " -S8000"},
      {{"/C=ls"}, " /C=ls"},
      {{"song.wav", "/s8000"}, " song.wav /s8000"},  // missing: as typed
      {{"my song.wav"}, " my song.wav"},
      {{"*.voc"}, " *.voc"},
      {{"a", "", "b"}, " a  b"},
      {{"Music/My Song.VOC"}, " Music\\My?Song.VOC"},
      {{"Music/tab\tname.voc"}, " Music\\tab?name.voc"},
      {{"Music/1: a.voc"}, " Music\\1\xf6?a.voc"},
      {{"Music/*.voc"}, " Music\\*.voc"},
      {{"Music/"}, " Music\\"},
      {{"Music"}, " Music"},
      {{"./Music/a.voc", "/r2"}, " .\\Music\\a.voc /r2"},
      {{"music/*.voc"}, " Music\\*.voc"},  // "music" finds "Music", as a DOS name would
      {{"MUSIC/my song.voc"}, " Music\\My?Song.VOC"},
      {{"nothere/*.voc"}, " nothere/*.voc"},
      {{"c:odd"}, " .\\c\xf6odd"},  // not drive C:, nor a drive's end: the colon's stand-in
      {{root_ + "/Music/a.voc"}, " " + dos_root + "\\Music\\a.voc"},
      {{root_ + "/Music/*.VOC", "/S8000"}, " " + dos_root + "\\Music\\*.VOC /S8000"},
      {{"floppy/Song.voc"}, " floppy\\Song.voc"},  // no drive A: here
      {{"/"}, " /"},                               // the switch prefix alone, not the root folder
      {{"//1"}, " //1"},
      {{"/."}, " /."},
      {{"/*.voc"}, " /*.voc"},
      {{"Music/Gr\xc3\xbc\xc3\x9f"
        "e.voc"},
       " Music\\Gr\x81\xe1"
       "e.voc"},  // the PC's letters
      {{"gr\xc3\xbc\xc3\x9f"
        "e.voc"},
       " gr\x81\xe1"
       "e.voc"},  // missing: as typed, in them
  };
  for (const Case& c : cases) {
    std::string shown;
    // The brackets make empty arguments and inner blanks visible in a failure message.
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    EXPECT_EQ(host::BuildCommandTail(c.args, fs), c.tail) << shown;
  }
}

TEST_F(CommandLine, PathsInAFloppyFolderAreWrittenOnThatDrive) {
  // The constructor's folder becomes drive A:. Relative and absolute spellings of it both lead
  // there, while paths outside it keep their usual form.
  host::HostFileSystem fs(root_ + "/floppy");
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  };
  const Case cases[] = {
      {{"floppy/Song.voc"}, " A:\\Song.voc"},
      {{root_ + "/floppy/*.voc"}, " A:\\*.voc"},
      {{"floppy"}, " A:\\"},
      {{"Music/a.voc"}, " Music\\a.voc"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::BuildCommandTail(c.args, fs), c.tail) << c.tail;
}

TEST_F(CommandLine, PathsTooLongForTheTailAreWrittenOnADriveOfTheirFolder) {
  const std::string deep = "Music/Some Artist With A Long Name/Some Album (2003 remaster) Disc One";
  std::filesystem::create_directories(deep);
  WriteFile(deep + "/01 Track.voc", "deep");
  WriteFile(deep + "/02 Track.voc", "deep");
  host::HostFileSystem fs;
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  };
  // The order matters, as all cases share `fs`: the first one sets up D:, and the later ones must
  // reuse it instead of taking a new letter.
  const Case cases[] = {
      {{deep + "/01 Track.voc", "/S8000"}, " D:\\01?Track.voc /S8000"},
      {{root_ + "/" + deep + "/02 Track.voc"}, " D:\\02?Track.voc"},  // the same folder, the same drive
      {{root_ + "/" + deep + "/*.VOC"}, " D:\\*.VOC"},
      {{root_ + "/" + deep}, " D:\\"},
      {{deep + "/*.VOC"}, " D:\\*.VOC"},  // short enough, but blanks in the folders' names
  };
  for (const Case& c : cases) EXPECT_EQ(host::BuildCommandTail(c.args, fs), c.tail) << c.args[0];
  // The drive reaches the folder, and the program's look-up of the word finds the file.
  EXPECT_EQ(fs.HostPath("D:\\"), root_ + "/" + deep);
  pc::FindRecord record;
  // The '?' matches the blank in "01 Track.voc", and the record gives the name in upper case.
  ASSERT_EQ(fs.FindFirst("D:\\01?TRACK.VOC", pc::kFindRegularFiles, record), pc::DosError::kNone);
  EXPECT_EQ(record.name, "01 TRACK.VOC");
  EXPECT_EQ(fs.ExpandPath("D:01?TRACK.VOC"), "D:\\01?TRACK.VOC");
}

TEST_F(CommandLine, FoldersWithBlanksAreWrittenOnADriveOfTheirOwn) {
  std::filesystem::create_directories("My Music/Old");
  WriteFile("My Music/Old/a.voc", "x");
  WriteFile("My Music/b c.voc", "x");
  host::HostFileSystem fs;
  struct Case {
    std::vector<std::string> args;
    std::string tail;
  };
  // Drives are given out in order of first use and kept in `fs`: "My Music" takes D:, then its
  // subfolder "Old" takes E: and is not written as a path below D:. The last two cases show that
  // another spelling in upper or lower case leads back to the same drives.
  const Case cases[] = {
      {{"My Music/b c.voc"}, " D:\\b?c.voc"},
      {{root_ + "/My Music/*.voc", "/1"}, " D:\\*.voc /1"},  // the same folder, the same drive
      {{"My Music"}, " D:\\"},
      {{"My Music/Old/a.voc"}, " E:\\a.voc"},
      {{"My Music/nothere.voc"}, " D:\\nothere.voc"},  // missing, but in an existing folder
      {{"my music/B C.VOC"}, " D:\\b?c.voc"},             // found in any case, written as found
      {{"MY MUSIC/OLD/A.VOC"}, " E:\\a.voc"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::BuildCommandTail(c.args, fs), c.tail) << c.args[0];
  pc::FindRecord record;
  ASSERT_EQ(fs.FindFirst("E:\\A.VOC", pc::kFindRegularFiles, record), pc::DosError::kNone);
  EXPECT_EQ(record.name, "A.VOC");
}

TEST_F(CommandLine, TailWordsFindTheFilesTheyCameFrom) {
  host::HostFileSystem fs;
  // The program upper-cases the word and looks it up; the '?' for the blank still finds it.
  const std::string word = host::BuildCommandTail({"Music/My Song.VOC"}, fs).substr(1);
  std::string upper = word;
  // The cast to unsigned char is needed because toupper is undefined for negative values, which a
  // plain char above 127 can have.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  pc::FindRecord record;
  ASSERT_EQ(fs.FindFirst(upper, pc::kFindRegularFiles, record), pc::DosError::kNone);
  EXPECT_EQ(record.name, "MY SONG.VOC");
}

TEST_F(CommandLine, TheSpellingTypedWinsOverItsCaseTwins) {
  // These twins differ from SetUp's files in case only, so the host's file system must be
  // case-sensitive. Their contents are longer than SetUp's one-byte "x", so a size of 1 below
  // proves that the typed file was found.
  WriteFile("Music/A.VOC", "the first in name order");
  WriteFile("Music/MY SONG.VOC", "the exact upper case");
  host::HostFileSystem fs;
  // Checked before any tail is built: with no typed spelling to go by, the exact match in upper
  // case is chosen.
  EXPECT_EQ(fs.HostPath("MUSIC\\A.VOC"), root_ + "/Music/A.VOC");
  // Called for its effect on `fs`, which then prefers the typed spellings; the returned tail is
  // not needed.
  host::BuildCommandTail({"Music/a.voc", "Music/My Song.VOC"}, fs);
  // The program sees the names upper-cased (a blank as '?'); it finds what was typed.
  EXPECT_EQ(fs.HostPath("MUSIC\\A.VOC"), root_ + "/Music/a.voc");
  pc::FindRecord record;
  ASSERT_EQ(fs.FindFirst("MUSIC\\A.VOC", pc::kFindRegularFiles, record), pc::DosError::kNone);
  EXPECT_EQ(record.size, 1);
  ASSERT_EQ(fs.FindFirst("MUSIC\\MY?SONG.VOC", pc::kFindRegularFiles, record), pc::DosError::kNone);
  EXPECT_EQ(record.size, 1);
  std::uint16_t handle = 0;
  ASSERT_EQ(fs.Open("music\\a.voc", 0, handle), pc::DosError::kNone);
  // Room for two bytes, so the count tells the twins apart: the typed file yields 1, while the
  // longer twin would fill both.
  std::uint8_t byte[2] = {};
  std::uint16_t got = 0;
  EXPECT_EQ(fs.Read(handle, byte, got), pc::DosError::kNone);
  EXPECT_EQ(got, 1);
  fs.Close(handle);
}

TEST_F(CommandLine, ProgramPathTakesTheDosForm) {
  const std::string dos_root = "C:" + Backslashed(root_);
  // Needed for the relative case, which is completed with the current directory, here `root_`, and
  // then put in upper case.
  std::string upper_root = dos_root;
  for (char& c : upper_root) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string linux_path;
    std::string dos_path;
  };
  // The absolute paths need not exist. Doubled slashes, "." and ".." are resolved in the text, so
  // "/a//b/./c/../d" drops "c" and gives "C:\A\B\D". Unlike in the tail, a blank stays a blank,
  // and the small u umlaut becomes \x81 without being raised to its capital.
  const Case cases[] = {
      {"/work/main/build/voxta", "C:\\WORK\\MAIN\\BUILD\\VOXTA"},
      {"/", "C:\\"},
      {"/a//b/./c/../d", "C:\\A\\B\\D"},
      {"/usr/local/bin/My Player", "C:\\USR\\LOCAL\\BIN\\MY PLAYER"},
      {"build/voxta", upper_root + "\\BUILD\\VOXTA"},
      {"/opt/M\xc3\xbcsik/voxta", "C:\\OPT\\M\x81SIK\\VOXTA"},
  };
  for (const Case& c : cases) EXPECT_EQ(host::DosProgramPath(c.linux_path), c.dos_path);
}

}  // namespace
