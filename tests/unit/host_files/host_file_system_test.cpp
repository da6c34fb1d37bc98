// DOS file services over a temporary folder of fixtures made here.
#include "platform/host/files/host_file_system.h"

#include <dirent.h>
#include <linux/capability.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <climits>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Takes from the calling thread the capabilities that let root read and search past permission
// bits (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH); other threads keep theirs. True when they are
// gone, which for a user without them is at once.
bool DropFileAccessOverride() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3]{};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH}) data[cap / 32].effective &= ~(1u << (cap % 32));
  return syscall(SYS_capset, &header, data) == 0;
}

using pc::DosError;

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary);
  out << content;
}

std::string Upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The DOS form of a host path on C:, written out independently of the code under test.
std::string DosForm(const std::string& host_path) {
  std::string dos = "C:" + Upper(host_path);
  for (char& c : dos) {
    if (c == '/') c = '\\';
  }
  return dos;
}

int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count;
}

const std::string kLongName = std::string(96, 'L') + "ong Name Sample.voc";

// root/
//   Song.voc "mixed-case"   SONG.VOC "UPPER"   song.voc "lower!!"
//   data.bin (bytes 0..199) big.bin (70000 bytes) locked.voc (no permissions)
//   clash.voc/inner.wav and CLASH.VOC "clash-file" (a folder and a file of one DOS name)
//   Music/  .first.voc  0folder.voc/  a2.wav  B1.wav  My Song.VOC  my.song.voc  pipe.voc (FIFO)
//           README
//   Long/   <a name of more than 79 characters>.voc
//   Attr/   readonly.wav (mode 0444)  stamp.wav (modified 2021-06-15 13:45:30 local time)
class HostFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vox_host_files_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    char* real = realpath(pattern, nullptr);
    root_ = real;
    free(real);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);

    WriteFile(root_ + "/Song.voc", "mixed-case");
    WriteFile(root_ + "/SONG.VOC", "UPPER");
    WriteFile(root_ + "/song.voc", "lower!!");
    std::string bytes;
    for (int i = 0; i < 200; ++i) bytes += static_cast<char>(i);
    WriteFile(root_ + "/data.bin", bytes);
    std::string big;
    for (int i = 0; i < 70000; ++i) big += static_cast<char>(i % 251);
    WriteFile(root_ + "/big.bin", big);
    WriteFile(root_ + "/locked.voc", "secret");
    std::filesystem::create_directory(root_ + "/clash.voc");
    WriteFile(root_ + "/clash.voc/inner.wav", "inner");
    WriteFile(root_ + "/CLASH.VOC", "clash-file");
    chmod((root_ + "/locked.voc").c_str(), 0);

    const std::string music = root_ + "/Music";
    std::filesystem::create_directory(music);
    WriteFile(music + "/.first.voc", "hidden");
    std::filesystem::create_directory(music + "/0folder.voc");
    WriteFile(music + "/a2.wav", "a2");
    WriteFile(music + "/B1.wav", "b1");
    WriteFile(music + "/My Song.VOC", "my song");
    WriteFile(music + "/my.song.voc", "dotted");
    WriteFile(music + "/README", "readme");
    ASSERT_EQ(mkfifo((music + "/pipe.voc").c_str(), 0644), 0);

    std::filesystem::create_directory(root_ + "/Long");
    WriteFile(root_ + "/Long/" + kLongName, "long");

    std::filesystem::create_directory(root_ + "/Attr");
    WriteFile(root_ + "/Attr/readonly.wav", "ro");
    chmod((root_ + "/Attr/readonly.wav").c_str(), 0444);
    WriteFile(root_ + "/Attr/stamp.wav", "stamp");
    std::tm when{};
    when.tm_year = 2021 - 1900;
    when.tm_mon = 5;
    when.tm_mday = 15;
    when.tm_hour = 13;
    when.tm_min = 45;
    when.tm_sec = 30;
    when.tm_isdst = -1;
    const timeval times[2] = {{mktime(&when), 0}, {mktime(&when), 0}};
    ASSERT_EQ(utimes((root_ + "/Attr/stamp.wav").c_str(), times), 0);
  }

  void TearDown() override {
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(root_);
  }

  // The whole content of a DOS-named file, or "error N".
  static std::string ReadAll(pc::FileSystem& fs, const std::string& name) {
    std::uint16_t handle = 0;
    const DosError error = fs.Open(name, pc::kOpenReadDenyWrite, handle);
    if (error != DosError::kNone) return "error " + std::to_string(static_cast<int>(error));
    std::string content;
    std::uint8_t buffer[64];
    std::uint16_t got = 0;
    while (fs.Read(handle, buffer, got) == DosError::kNone && got > 0) {
      content.append(reinterpret_cast<const char*>(buffer), got);
    }
    EXPECT_EQ(fs.Close(handle), DosError::kNone);
    return content;
  }

  std::string root_;
  std::filesystem::path old_cwd_;
};

TEST_F(HostFiles, ExpandsPathsAgainstTheWorkingDirectory) {
  host::HostFileSystem fs;
  const std::string cwd = DosForm(root_);
  const std::string parent = DosForm(std::filesystem::path(root_).parent_path().string());
  struct Case {
    std::string given;
    std::string expanded;
  };
  const Case cases[] = {
      {"", cwd},
      {"C:", cwd},
      {"c:sub", cwd + "\\SUB"},
      {"song.voc", cwd + "\\SONG.VOC"},
      {"music/My Song.voc", cwd + "\\MUSIC\\MY SONG.VOC"},
      {"..\\x.wav", parent + "\\X.WAV"},
      {"C:\\a\\..\\b\\.\\c.txt", "C:\\B\\C.TXT"},
      {"\\..\\..", "C:\\"},
      {"/tmp//x/", "C:\\TMP\\X"},
      {"c:\\", "C:\\"},
      {"a:foo", "A:\\FOO"},
      {"b:\\x\\..\\y", "B:\\Y"},
      {"Long\\" + kLongName, cwd + "\\LONG\\" + Upper(kLongName)},
  };
  for (const Case& c : cases) EXPECT_EQ(fs.ExpandPath(c.given), c.expanded) << c.given;

  EXPECT_EQ(fs.CurrentDirectory(), cwd);
  std::filesystem::current_path(root_ + "/Music");  // read at each call, not kept
  EXPECT_EQ(fs.CurrentDirectory(), cwd + "\\MUSIC");
  std::filesystem::current_path("/");
  EXPECT_EQ(fs.CurrentDirectory(), "C:\\");
}

TEST_F(HostFiles, OpenResolvesNamesCaseInsensitivelyAndPrefersTheExactSpelling) {
  host::HostFileSystem fs;
  struct Case {
    std::string name;
    std::string content;
  };
  const Case cases[] = {
      {"Song.voc", "mixed-case"},
      {"SONG.VOC", "UPPER"},
      {"song.voc", "lower!!"},
      {"sOnG.vOc", "UPPER"},  // no exact spelling: the first in name order
      {"music\\my song.voc", "my song"},
      {"MUSIC/MY SONG.VOC", "my song"},
      {".\\music\\..\\MUSIC\\\\My Song.VOC", "my song"},
      {DosForm(root_) + "\\MUSIC\\README", "readme"},
      {"Long/" + Upper(kLongName), "long"},
      {"music\\.FIRST.VOC", "hidden"},
      {"clash.voc", "clash-file"},        // a file before a folder of the same name
      {"CLASH.VOC\\INNER.WAV", "inner"},  // a folder component takes the folder
  };
  for (const Case& c : cases) EXPECT_EQ(ReadAll(fs, c.name), c.content) << c.name;
}

TEST_F(HostFiles, OpenReportsDosErrors) {
  host::HostFileSystem fs;
  struct Case {
    std::string name;
    std::uint8_t mode;
    DosError error;
  };
  const Case cases[] = {
      {"NOPE.VOC", 0x20, DosError::kFileNotFound},
      {"NODIR\\SONG.VOC", 0x20, DosError::kPathNotFound},
      {"SONG.VOC\\X", 0x20, DosError::kPathNotFound},  // a file is no folder
      {"M*\\README", 0x20, DosError::kPathNotFound},   // no wildcards in folders
      {"*.VOC", 0x20, DosError::kFileNotFound},        // wildcards are literal in an open
      {"", 0x20, DosError::kFileNotFound},
      {"MUSIC", 0x20, DosError::kAccessDenied},
      {"Music\\0folder.voc", 0x20, DosError::kAccessDenied},
      {"Music\\pipe.voc", 0x20, DosError::kAccessDenied},  // and must not block
      {"C:\\", 0x20, DosError::kAccessDenied},
      {"C:", 0x20, DosError::kAccessDenied},
      {"A:\\SONG.VOC", 0x20, DosError::kPathNotFound},  // no folder for A:
      {"Q:SONG.VOC", 0x20, DosError::kPathNotFound},
      {"SONG.VOC", 0x01, DosError::kAccessDenied},  // write access
      {"SONG.VOC", 0x22, DosError::kAccessDenied},  // read/write access
      {"SONG.VOC", 0x07, DosError::kInvalidAccessCode},
      {"SONG.VOC", 0x70, DosError::kInvalidAccessCode},  // sharing mode 7
  };
  for (const Case& c : cases) {
    std::uint16_t handle = 0xBEEF;
    EXPECT_EQ(fs.Open(c.name, c.mode, handle), c.error) << c.name << " mode " << int(c.mode);
    EXPECT_EQ(handle, 0xBEEF) << c.name;
  }
  std::uint16_t handle = 0;
  EXPECT_EQ(fs.Open("SONG.VOC", 0x00, handle), DosError::kNone);  // plain read, compatibility
  EXPECT_EQ(fs.Close(handle), DosError::kNone);
}

TEST_F(HostFiles, FileWithoutReadPermissionIsFoundButNotOpened) {
  host::HostFileSystem fs;
  pc::FindRecord record;
  ASSERT_EQ(fs.FindFirst("LOCKED.VOC", pc::kFindRegularFiles, record), DosError::kNone);
  EXPECT_EQ(record.size, 6);
  // Root reads past permission bits through two capabilities; the open runs on a thread that
  // has dropped them (capabilities belong to the thread), so the bits count for root as well.
  DosError opened = DosError::kNone;
  bool dropped = false;
  std::thread([&] {
    dropped = DropFileAccessOverride();
    std::uint16_t handle = 0;
    opened = fs.Open("locked.voc", pc::kOpenReadDenyWrite, handle);
  }).join();
  ASSERT_TRUE(dropped);
  EXPECT_EQ(opened, DosError::kAccessDenied);
}

TEST_F(HostFiles, FindFirstReportsTheFirstRegularFileInNameOrder) {
  host::HostFileSystem fs;
  struct Case {
    std::string pattern;
    std::uint8_t attributes;
    std::string name;  // empty: nothing found (18)
    std::int32_t size;
  };
  const Case cases[] = {
      {"Music\\*.VOC", 0x27, ".FIRST.VOC", 6},   // hidden files are found with 27h
      {"Music\\*.VOC", 0x21, "MY SONG.VOC", 7},  // the folder 0folder.voc never is
      {"Music\\*", 0x21, "A2.WAV", 2},
      {"Music\\*.WAV", 0x27, "A2.WAV", 2},  // case-insensitive order: a2 before B1
      {"Music\\B*.*", 0x27, "B1.WAV", 2},
      {"Music\\?2.WAV", 0x27, "A2.WAV", 2},
      {"Music\\*.", 0x27, "README", 6},
      {"music\\read*", 0x27, "README", 6},
      {"Music\\MY*.*", 0x27, "MY SONG.VOC", 7},
      {"Music\\*.SONG.VOC", 0x27, "MY.SONG.VOC", 6},
      {"Music\\MY.*", 0x27, "", 0},
      {"Music\\0FOLDER.VOC", 0x27, "", 0},  // folders are never found, by name either
      {"Music\\0F*", 0x27, "", 0},
      {"Music\\PIPE.VOC", 0x27, "", 0},
      {"Music\\P*.VOC", 0x27, "", 0},
      {"Music\\.first.voc", 0x21, "", 0},  // hidden without the hidden bit
      {"MUSIC", 0x27, "", 0},
      {"*.XYZ", 0x27, "", 0},
      {"NONE.VOC", 0x27, "", 0},
      {"Song.voc", 0x27, "SONG.VOC", 10},  // a plain name: the exact spelling first
      {"song.voc", 0x27, "SONG.VOC", 7},
      {"sOnG.VoC", 0x27, "SONG.VOC", 5},
      {"S*.VOC", 0x27, "SONG.VOC", 5},  // the same file that opening "SONG.VOC" gives
      {"clash.voc", 0x27, "CLASH.VOC", 10},
  };
  for (const Case& c : cases) {
    pc::FindRecord record;
    const DosError error = fs.FindFirst(c.pattern, c.attributes, record);
    if (c.name.empty()) {
      EXPECT_EQ(error, DosError::kNoMoreFiles) << c.pattern;
      continue;
    }
    ASSERT_EQ(error, DosError::kNone) << c.pattern;
    EXPECT_EQ(record.name, c.name) << c.pattern;
    EXPECT_EQ(record.size, c.size) << c.pattern;
  }
}

// Host names are UTF-8; the PC sees them in its code page: "Grüße" is GR 81h E1h E, which the
// screen shows as it was written, and the name it reports opens the file. A character the
// code page lacks (the euro sign) and a name that is no UTF-8 keep their bytes; a colon, which
// DOS would take for a drive's end, is the code page's division sign.
TEST_F(HostFiles, NamesTakeTheCodePageLettersTheyHave) {
  const std::string intl = root_ + "/Intl";
  std::filesystem::create_directories(intl + "/M\xc3\xbcsik");
  WriteFile(intl +
                "/Gr\xc3\xbc\xc3\x9f"
                "e.wav",
            "gruesse");
  WriteFile(intl + "/\xe2\x82\xac.voc", "euro");
  WriteFile(intl + "/\xe9t\xe9.raw", "latin-1");
  WriteFile(intl + "/M\xc3\xbcsik/Caf\xc3\xa9.voc", "cafe");
  WriteFile(intl + "/1: Intro.snd", "colon");
  host::HostFileSystem fs;
  struct Case {
    std::string pattern;
    std::string name;
    std::string content;
  };
  const Case cases[] = {
      {"INTL\\GR\x81\xe1"
       "E.WAV",
       "GR\x81\xe1"
       "E.WAV",
       "gruesse"},
      {"intl\\gr\x81\xe1"
       "e.wav",
       "GR\x81\xe1"
       "E.WAV",
       "gruesse"},
      {"INTL\\*.WAV",
       "GR\x81\xe1"
       "E.WAV",
       "gruesse"},
      {"INTL\\GR?\xe1"
       "E.*",
       "GR\x81\xe1"
       "E.WAV",
       "gruesse"},
      {"INTL\\*.VOC", "\xe2\x82\xac.VOC", "euro"},
      {"INTL\\*.RAW", "\xe9T\xe9.RAW", "latin-1"},
      {"INTL\\M\x81SIK\\CAF\x82.VOC", "CAF\x82.VOC", "cafe"},
      {"Intl\\m\x81sik\\*.voc", "CAF\x82.VOC", "cafe"},
      {"INTL\\*.SND", "1\xf6 INTRO.SND", "colon"},  // a colon would end a drive: its stand-in
      {"INTL\\1\xf6 intro.snd", "1\xf6 INTRO.SND", "colon"},
  };
  for (const Case& c : cases) {
    pc::FindRecord record;
    ASSERT_EQ(fs.FindFirst(c.pattern, 0x27, record), DosError::kNone) << c.pattern;
    EXPECT_EQ(record.name, c.name) << c.pattern;
    const std::size_t folder_end = c.pattern.rfind('\\');
    EXPECT_EQ(ReadAll(fs, c.pattern.substr(0, folder_end + 1) + record.name), c.content) << c.pattern;
  }
  std::filesystem::current_path(intl + "/M\xc3\xbcsik");
  EXPECT_EQ(fs.CurrentDirectory(), DosForm(root_) + "\\INTL\\M\x81SIK");
  EXPECT_EQ(ReadAll(fs, "caf\x82.voc"), "cafe");
}

TEST_F(HostFiles, FindRecordHoldsWholeNameAttributesAndStamp) {
  host::HostFileSystem fs;
  pc::FindRecord record;
  ASSERT_EQ(fs.FindFirst("LONG\\*.VOC", 0x27, record), DosError::kNone);
  EXPECT_EQ(record.name, Upper(kLongName));
  EXPECT_GT(record.name.size(), 79u);
  EXPECT_EQ(ReadAll(fs, "LONG\\" + record.name), "long");  // the reported name opens it

  ASSERT_EQ(fs.FindFirst("ATTR\\READONLY.WAV", 0x27, record), DosError::kNone);
  EXPECT_EQ(record.attribute, pc::kAttributeArchive | pc::kAttributeReadOnly);
  ASSERT_EQ(fs.FindFirst("MUSIC\\.FIRST.VOC", 0x27, record), DosError::kNone);
  EXPECT_EQ(record.attribute, pc::kAttributeArchive | pc::kAttributeHidden);

  ASSERT_EQ(fs.FindFirst("ATTR\\STAMP.WAV", 0x27, record), DosError::kNone);
  EXPECT_EQ(record.attribute, pc::kAttributeArchive);
  EXPECT_EQ(record.time, (13 << 11) | (45 << 5) | 15);
  EXPECT_EQ(record.date, ((2021 - 1980) << 9) | (6 << 5) | 15);
  EXPECT_EQ(record.size, 5);
}

TEST_F(HostFiles, FailedFindLeavesTheRecordAlone) {
  host::HostFileSystem fs;
  pc::FindRecord record;
  ASSERT_EQ(fs.FindFirst("SONG.VOC", 0x27, record), DosError::kNone);
  struct Case {
    std::string pattern;
    DosError error;
  };
  const Case cases[] = {
      {"NODIR\\*.VOC", DosError::kPathNotFound},
      {"SONG.VOC\\*.*", DosError::kPathNotFound},
      {"M*\\*.VOC", DosError::kPathNotFound},
      {"A:*.*", DosError::kPathNotFound},
      {"*.XYZ", DosError::kNoMoreFiles},
      {"C:\\", DosError::kNoMoreFiles},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fs.FindFirst(c.pattern, 0x27, record), c.error) << c.pattern;
    EXPECT_EQ(record.name, "SONG.VOC") << c.pattern;
    EXPECT_EQ(record.size, 5) << c.pattern;
  }
}

TEST_F(HostFiles, FloppyDrivesMapToTheirFolders) {
  host::HostFileSystem fs("Music");  // relative: taken from the working directory at start
  std::filesystem::current_path("/");
  pc::FindRecord record;
  ASSERT_EQ(fs.FindFirst("A:\\*.WAV", 0x27, record), DosError::kNone);
  EXPECT_EQ(record.name, "A2.WAV");
  EXPECT_EQ(ReadAll(fs, "a:my song.voc"), "my song");  // A:'s current directory is its root
  EXPECT_EQ(ReadAll(fs, "A:\\..\\README"), "readme");  // ".." stays at the drive's root
  EXPECT_EQ(fs.ExpandPath("A:..\\x"), "A:\\X");
  EXPECT_EQ(fs.HostPath("A:\\"), root_ + "/Music");
  EXPECT_EQ(fs.HostPath("B:\\"), "");
  EXPECT_EQ(fs.FindFirst("B:*.*", 0x27, record), DosError::kPathNotFound);
}

TEST_F(HostFiles, HostPathResolvesFilesAndFolders) {
  host::HostFileSystem fs;
  struct Case {
    std::string dos;
    std::string host;
  };
  const Case cases[] = {
      {"music", root_ + "/Music"},
      {"MUSIC\\README", root_ + "/Music/README"},
      {"MUSIC\\0FOLDER.VOC", root_ + "/Music/0folder.voc"},
      {"sOnG.vOc", root_ + "/SONG.VOC"},
      {"Song.voc", root_ + "/Song.voc"},
      {"clash.voc", root_ + "/CLASH.VOC"},
      {"clash.voc\\inner.wav", root_ + "/clash.voc/inner.wav"},
      {"C:", root_},
      {"C:\\", "/"},
      {"nope", ""},
      {"nodir\\song.voc", ""},
      {"Music\\*.VOC", ""},  // no pattern look-up here
  };
  for (const Case& c : cases) EXPECT_EQ(fs.HostPath(c.dos), c.host) << c.dos;
}

TEST_F(HostFiles, ReadSeekAndCloseFollowDos) {
  host::HostFileSystem fs;
  std::uint16_t handle = 0;
  ASSERT_EQ(fs.Open("DATA.BIN", pc::kOpenReadDenyWrite, handle), DosError::kNone);
  EXPECT_EQ(handle, pc::kFirstFileHandle);

  // The read lands inside the caller's span and nowhere else.
  std::vector<std::uint8_t> buffer(16, 0xEE);
  std::uint16_t got = 0;
  ASSERT_EQ(fs.Read(handle, std::span(buffer).subspan(3, 10), got), DosError::kNone);
  EXPECT_EQ(got, 10);
  for (int i = 0; i < 16; ++i) {
    const int expected = (i >= 3 && i < 13) ? i - 3 : 0xEE;
    EXPECT_EQ(buffer[i], expected) << i;
  }

  std::uint32_t position = 0;
  EXPECT_EQ(fs.Seek(handle, 0, pc::kSeekFromCurrent, position), DosError::kNone);
  EXPECT_EQ(position, 10u);
  EXPECT_EQ(fs.Seek(handle, -5, pc::kSeekFromEnd, position), DosError::kNone);
  EXPECT_EQ(position, 195u);
  ASSERT_EQ(fs.Read(handle, buffer, got), DosError::kNone);  // only 5 bytes are left
  EXPECT_EQ(got, 5);
  EXPECT_EQ(buffer[0], 195);
  EXPECT_EQ(buffer[4], 199);
  EXPECT_EQ(fs.Read(handle, buffer, got), DosError::kNone);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(fs.Read(handle, std::span<std::uint8_t>(), got), DosError::kNone);
  EXPECT_EQ(got, 0);

  // Past the end is allowed and reads nothing; before the start is a seek error.
  EXPECT_EQ(fs.Seek(handle, 1000, pc::kSeekFromStart, position), DosError::kNone);
  EXPECT_EQ(position, 1000u);
  EXPECT_EQ(fs.Read(handle, buffer, got), DosError::kNone);
  EXPECT_EQ(got, 0);
  position = 77;
  EXPECT_EQ(fs.Seek(handle, -1, pc::kSeekFromStart, position), DosError::kSeekError);
  EXPECT_EQ(fs.Seek(handle, -1001, pc::kSeekFromCurrent, position), DosError::kSeekError);
  EXPECT_EQ(fs.Seek(handle, -201, pc::kSeekFromEnd, position), DosError::kSeekError);
  EXPECT_EQ(fs.Seek(handle, 0, 3, position), DosError::kInvalidFunction);
  EXPECT_EQ(position, 77u);
  EXPECT_EQ(fs.Seek(handle, 0, pc::kSeekFromCurrent, position), DosError::kNone);
  EXPECT_EQ(position, 1000u);  // the failed seeks left it alone
  EXPECT_EQ(fs.Seek(handle, -200, pc::kSeekFromEnd, position), DosError::kNone);
  EXPECT_EQ(position, 0u);

  EXPECT_EQ(fs.Close(handle), DosError::kNone);
  EXPECT_EQ(fs.Close(handle), DosError::kInvalidHandle);
  EXPECT_EQ(fs.Read(handle, buffer, got), DosError::kInvalidHandle);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(fs.Seek(handle, 0, pc::kSeekFromStart, position), DosError::kInvalidHandle);
}

TEST_F(HostFiles, OneReadMovesAtMost65535Bytes) {
  host::HostFileSystem fs;
  std::uint16_t handle = 0;
  ASSERT_EQ(fs.Open("big.bin", pc::kOpenReadDenyWrite, handle), DosError::kNone);
  std::vector<std::uint8_t> buffer(70000 + 1, 0xEE);
  std::uint16_t got = 0;
  ASSERT_EQ(fs.Read(handle, std::span(buffer).first(70000), got), DosError::kNone);
  EXPECT_EQ(got, 65535);
  EXPECT_EQ(buffer[65534], 65534 % 251);
  EXPECT_EQ(buffer[65535], 0xEE);
  ASSERT_EQ(fs.Read(handle, std::span(buffer).subspan(65535, 70000 - 65535), got), DosError::kNone);
  EXPECT_EQ(got, 70000 - 65535);
  for (int i = 0; i < 70000; ++i) ASSERT_EQ(buffer[i], i % 251) << i;
  EXPECT_EQ(buffer[70000], 0xEE);
  EXPECT_EQ(fs.Close(handle), DosError::kNone);
}

TEST_F(HostFiles, HandlesAreTheLowestFreeFromFiveAndLimited) {
  const int descriptors_before = OpenDescriptorCount();
  {
    host::HostFileSystem fs;
    std::vector<std::uint16_t> handles;
    for (std::size_t i = 0; i < host::HostFileSystem::kHandleSlots; ++i) {
      std::uint16_t handle = 0;
      ASSERT_EQ(fs.Open("data.bin", pc::kOpenReadDenyWrite, handle), DosError::kNone);
      handles.push_back(handle);
    }
    EXPECT_EQ(handles.front(), 5);
    EXPECT_EQ(handles.back(), 19);
    std::uint16_t handle = 0;
    EXPECT_EQ(fs.Open("data.bin", pc::kOpenReadDenyWrite, handle), DosError::kTooManyOpenFiles);
    ASSERT_EQ(fs.Close(7), DosError::kNone);
    ASSERT_EQ(fs.Open("data.bin", pc::kOpenReadDenyWrite, handle), DosError::kNone);
    EXPECT_EQ(handle, 7);

    std::uint8_t byte = 0;
    std::uint16_t got = 0;
    for (const std::uint16_t bad : std::initializer_list<std::uint16_t>{0, 1, 2, 3, 4, 20, 99, 0xFFFF}) {
      EXPECT_EQ(fs.Read(bad, std::span(&byte, 1), got), DosError::kInvalidHandle) << bad;
      EXPECT_EQ(fs.Close(bad), DosError::kInvalidHandle) << bad;
    }
    EXPECT_GT(OpenDescriptorCount(), descriptors_before);
  }
  EXPECT_EQ(OpenDescriptorCount(), descriptors_before);  // the destructor closed them all
}

}  // namespace
