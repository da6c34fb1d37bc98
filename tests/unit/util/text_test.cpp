#include "util/text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace vox {
namespace {

// ---------------------------------------------------------------- ParseNumber

struct ParseCase {
  std::string text;
  std::int32_t value;  // checked only when error_position is 0
  std::uint16_t error_position;
};

TEST(ParseNumberTest, FollowsTheDigitAndErrorRules) {
  const std::vector<ParseCase> cases = {
      {"12", 12, 0},
      {"0", 0, 0},
      {"$1F", 31, 0},
      {"1Fh", 31, 0},
      {"1fH", 31, 0},
      {"$ff", 255, 0},
      {"$1Fh", 31, 0},  // both marks dropped
      {"  8000  ", 8000, 0},
      {" $10 ", 16, 0},
      {"12x4", 0, 2},  // distance of the bad character from the first
      {"123x", 0, 3},
      {" 12x4 ", 0, 2},  // counted from the first significant character
      {"x", 0, 1},
      {"x23", 0, 1},  // distance 0 is reported as 1
      {"1x23", 0, 1},
      {"1 2", 0, 1},  // inner blanks are not skipped
      {"", 0, 1},
      {"   ", 0, 1},  // a text of blanks keeps one blank
      {"$", 0, 1},    // nothing left after the prefix
      {"h", 0, 1},    // nothing left after the suffix
      {"$H", 0, 1},
      {"FF", 0, 1},  // letters are digits only in hexadecimal texts
      {"-5", 0, 1},  // no sign
      {"+5", 0, 1},
      {"\t5", 0, 1},  // only blanks are trimmed
      {"$G0", 0, 1},
      {"12$", 0, 2},  // "$" marks hexadecimal only in front
  };
  for (const ParseCase& c : cases) {
    const ParsedNumber parsed = ParseNumber(c.text);
    EXPECT_EQ(parsed.error_position, c.error_position) << "text \"" << c.text << "\"";
    if (c.error_position == 0) {
      EXPECT_EQ(parsed.value, c.value) << "text \"" << c.text << "\"";
    }
  }
}

TEST(ParseNumberTest, WrapsAtThirtyTwoBits) {
  const std::vector<ParseCase> cases = {
      {"4294968296", 1000, 0},       // 2^32 + 1000
      {"2147483648", INT32_MIN, 0},  // 2^31
      {"$FFFFFFFF", -1, 0},
      {"$123456789", 0x23456789, 0},  // the ninth digit's weight wraps to 0
      {"99999999999999999999", 1661992959, 0},
  };
  for (const ParseCase& c : cases) {
    const ParsedNumber parsed = ParseNumber(c.text);
    EXPECT_EQ(parsed.error_position, 0) << "text \"" << c.text << "\"";
    EXPECT_EQ(parsed.value, c.value) << "text \"" << c.text << "\"";
  }
}

TEST(ParseNumberTest, ReadsOnlyTheFirst255Characters) {
  // A digit string of 300 characters with a bad character beyond 255.
  std::string text(300, '1');
  text[280] = 'x';
  EXPECT_EQ(ParseNumber(text).error_position, 0);
  text[100] = 'x';
  EXPECT_EQ(ParseNumber(text).error_position, 100);
}

// --------------------------------------------------------------- hexadecimal

TEST(HexTextTest, ByteAndWordDigits) {
  const std::vector<std::pair<std::uint8_t, std::string>> bytes = {
      {0x00, "00"}, {0x0A, "0A"}, {0x7F, "7F"}, {0xA0, "A0"}, {0xFF, "FF"}};
  for (const auto& [value, text] : bytes) EXPECT_EQ(HexByteText(value), text) << int{value};

  const std::vector<std::pair<std::uint16_t, std::string>> words = {
      {0x0000, "0000"}, {0x0220, "0220"}, {0x0300, "0300"}, {0xABCD, "ABCD"}, {0x1000, "1000"}, {0xFFFF, "FFFF"}};
  for (const auto& [value, text] : words) EXPECT_EQ(HexWordText(value), text) << value;
}

// ---------------------------------------------------------------- path parts

struct PathCase {
  std::string path;
  std::string directory;
  std::string name;
  std::string extension;
};

TEST(PathPartsTest, SplitsTheDosWay) {
  const std::string dir70 = "C:\\" + std::string(66, 'D') + "\\";  // 70 characters
  const std::string dir76 = "\\" + std::string(74, 'E') + "\\";    // 76 characters
  const std::vector<PathCase> cases = {
      {"C:\\SOUNDS\\SONG.VOC", "C:\\SOUNDS\\", "SONG", ".VOC"},
      {"song", "", "song", ""},
      {"A.B.C", "", "A", ".B.C"},
      {"LONGNAME9.WAVE", "", "LONGNAME", ".WAV"},  // each part cut on its own
      {"D:FILE.TXT", "D:", "FILE", ".TXT"},
      {"C:\\DIR.EXT\\FILE", "C:\\DIR.EXT\\", "FILE", ""},
      {"dir\\", "dir\\", "", ""},
      {"..\\X", "..\\", "X", ""},
      {"..", "", "", ".."},
      {"", "", "", ""},
      {"a/b.c", "", "a/b", ".c"},  // only a backslash or a colon separates
      {dir70 + "F.VOC", dir70.substr(0, 67), "F", ".VOC"},
      // The path is cut to 79 first, so only "ABC" of the name is left.
      {dir76 + "ABCDEFGH.VOC", dir76.substr(0, 67), "ABC", ""},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(DirectoryPart(c.path), c.directory) << "path \"" << c.path << "\"";
    EXPECT_EQ(NamePart(c.path), c.name) << "path \"" << c.path << "\"";
    EXPECT_EQ(ExtensionPart(c.path), c.extension) << "path \"" << c.path << "\"";
  }
}

// ---------------------------------------------------------------- DirectoryOf

// Stands in for DOS path expansion on a PC whose current drive is C: with the
// current directory \WORK\SOUNDS (D: is at its root). Like DOS, the expansion
// of a directory carries no trailing backslash except at the root.
class FakeExpander {
 public:
  std::string operator()(std::string_view path) {
    received.emplace_back(path);
    std::string upper(path);
    UpperCaseText(upper);
    std::string drive = "C:";
    std::string rest = upper;
    if (upper.size() >= 2 && upper[1] == ':') {
      drive = upper.substr(0, 2);
      rest = upper.substr(2);
    }
    if (rest.empty() || rest[0] != '\\') {
      rest = (drive == "C:" ? std::string("\\WORK\\SOUNDS\\") : std::string("\\")) + rest;
    }
    std::vector<std::string> parts;
    std::string part;
    for (std::size_t i = 1; i <= rest.size(); ++i) {
      if (i == rest.size() || rest[i] == '\\') {
        if (part == "..") {
          if (!parts.empty()) parts.pop_back();
        } else if (!part.empty() && part != ".") {
          parts.push_back(part);
        }
        part.clear();
      } else {
        part += rest[i];
      }
    }
    std::string full = drive + "\\";
    for (std::size_t i = 0; i < parts.size(); ++i) full += (i ? "\\" : "") + parts[i];
    return full;
  }

  std::vector<std::string> received;
};

TEST(DirectoryOfTest, ExpandsAndKeepsTheDirectory) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"song.voc", "C:\\WORK\\SOUNDS\\"},  // bare name: current drive and directory
      {"", "C:\\WORK\\SOUNDS\\"},          // empty: the current directory
      {"..\\song.voc", "C:\\WORK\\"},
      {"d:x.voc", "D:\\"},
      {"\\music\\a.wav", "C:\\MUSIC\\"},
      {"c:\\work\\.\\sub\\..\\b.voc", "C:\\WORK\\"},
  };
  for (const auto& [path, directory] : cases) {
    FakeExpander expander;
    EXPECT_EQ(DirectoryOf(path, std::ref(expander)), directory) << "path \"" << path << "\"";
  }
}

TEST(DirectoryOfTest, EmptyPathGetsOneTrailingBackslash) {
  // Whether the expansion of "" ends in a backslash or not, the result has one.
  const PathExpander with_backslash = [](std::string_view) { return std::string("C:\\WORK\\"); };
  const PathExpander without = [](std::string_view) { return std::string("C:\\WORK"); };
  EXPECT_EQ(DirectoryOf("", with_backslash), "C:\\WORK\\");
  EXPECT_EQ(DirectoryOf("", without), "C:\\WORK\\");
  EXPECT_EQ(DirectoryOf("SONG.VOC", with_backslash), "C:\\WORK\\");
}

TEST(DirectoryOfTest, CutsInputExpansionAndDirectory) {
  std::string path = "\\";
  for (int i = 0; i < 9; ++i) path += "ABCDEFGH\\";
  path += "X.VOC";  // 87 characters
  FakeExpander expander;
  const std::string directory = DirectoryOf(path, std::ref(expander));
  ASSERT_EQ(expander.received.size(), 1u);
  EXPECT_EQ(expander.received[0], path.substr(0, 79));
  // The expansion "C:" + 79 characters is cut to 79, its directory to 67.
  EXPECT_EQ(directory, "C:\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\ABCDEFGH\\A");
}

// -------------------------------------------------------------------- NthItem

TEST(NthItemTest, CountsRunsBetweenSeparators) {
  struct Case {
    std::uint16_t n;
    std::string text;
    std::string item;
  };
  const std::string items = "   1,2,,VGA";
  const std::vector<Case> cases = {
      {1, items, "1"},
      {2, items, "2"},
      {3, items, "VGA"},
      {4, items, ""},
      {3, "a b", ""},     // the third of two items
      {3, "a b  ,", ""},  // trailing separators make no item
      {0, "a b", ""},
      {1, "", ""},
      {1, ",,", ""},
      {2, std::string("\tx\r\n\x1ay", 6), "y"},
      {1, "EGA;VGA.BGI", "EGA;VGA.BGI"},
      {1, std::string(254, ' ') + "ABC", "A"},  // the text is cut to 255
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NthItem(c.n, c.text), c.item) << "n " << c.n << " text \"" << c.text << "\"";
  }
}

// -------------------------------------------------------------- UpperCaseText

TEST(UpperCaseTextTest, ChangesOnlyAsciiLetters) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"abz xyz", "ABZ XYZ"},
      {"MiXeD.voc", "MIXED.VOC"},
      {"09!@[`{~/\\", "09!@[`{~/\\"},            // neighbours of a..z stay
      {"\x81\xE4\xFF\xA0", "\x81\xE4\xFF\xA0"},  // bytes above 127 stay
      {"", ""},
  };
  for (auto [text, expected] : cases) {
    UpperCaseText(text);
    EXPECT_EQ(text, expected);
  }
}

// ------------------------------------------------- CutText, decimal, rounding

TEST(CutTextTest, CutsToTheLimit) {
  EXPECT_EQ(CutText(std::string(300, 'a')).size(), 255u);
  EXPECT_EQ(CutText("COMMAND.COM", 7), "COMMAND");
  EXPECT_EQ(CutText("ab", 79), "ab");
  EXPECT_EQ(TailText("C:\\MUSIC\\SONG.VOC", 12), "...\\SONG.VOC");
  EXPECT_EQ(TailText("C:\\SONG.VOC", 11), "C:\\SONG.VOC");
  EXPECT_EQ(TailText("ABCDEF", 2), "EF");
}

TEST(DecimalTextTest, RightAlignsLikeAFieldWidth) {
  struct Case {
    std::int64_t value;
    int width;
    std::string text;
  };
  const std::vector<Case> cases = {
      {3, 3, "  3"},
      {255, 3, "255"},
      {1234, 3, "1234"},
      {0, 0, "0"},
      {-5, 4, "  -5"},
      {655360, 6, "655360"},
      {12, 6, "    12"},
      {-2147483648LL, 0, "-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(DecimalText(c.value, c.width), c.text) << c.value;
}

TEST(RoundHalfAwayTest, HalvesGoAwayFromZero) {
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {0.0, 0},
      {0.5, 1},
      {-0.5, -1},
      {1.49, 1},
      {2.5, 3},
      {-2.5, -3},
      {-1.2, -1},
      {11025.4999, 11025},
      {4294967296.5, 4294967297LL},
  };
  for (const auto& [value, rounded] : cases) EXPECT_EQ(RoundHalfAway(value), rounded) << value;
}

}  // namespace
}  // namespace vox
