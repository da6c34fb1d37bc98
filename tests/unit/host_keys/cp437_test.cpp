// The screen glyphs of code page 437 in Unicode and ASCII, and UTF-8 output.
#include "platform/host/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

TEST(Cp437, GlyphSpotChecks) {
  struct Case {
    std::uint8_t code;
    char32_t unicode;
    char ascii;
  };
  const Case cases[] = {
      {0x00, U' ', ' '},      {0x01, U'\u263A', 'o'}, {0x02, U'\u263B', 'o'}, {0x03, U'\u2665', '*'},
      {0x0D, U'\u266A', 'd'}, {0x1A, U'\u2192', '>'}, {0x1F, U'\u25BC', 'v'}, {0x20, U' ', ' '},
      {0x41, U'A', 'A'},      {0x7E, U'~', '~'},      {0x7F, U'\u2302', '^'}, {0x80, U'\u00C7', 'C'},
      {0x9B, U'\u00A2', 'c'}, {0xB0, U'\u2591', '.'}, {0xB1, U'\u2592', ':'}, {0xB3, U'\u2502', '|'},
      {0xBA, U'\u2551', '|'}, {0xBB, U'\u2557', '+'}, {0xC4, U'\u2500', '-'}, {0xC5, U'\u253C', '+'},
      {0xC9, U'\u2554', '+'}, {0xCD, U'\u2550', '-'}, {0xD9, U'\u2518', '+'}, {0xDA, U'\u250C', '+'},
      {0xDB, U'\u2588', '#'}, {0xDF, U'\u2580', '#'}, {0xE0, U'\u03B1', 'a'}, {0xE3, U'\u03C0', 'p'},
      {0xF8, U'\u00B0', 'o'}, {0xFE, U'\u25A0', '#'}, {0xFF, U'\u00A0', ' '},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::Cp437ToUnicode(c.code), c.unicode) << "code " << int(c.code);
    EXPECT_EQ(host::Cp437ToAscii(c.code), c.ascii) << "code " << int(c.code);
  }
}

// Every code is a glyph of its own: no control code comes out, no two codes look the same, and
// the ASCII stand-ins are printable.
TEST(Cp437, EveryCodeIsADistinctVisibleGlyph) {
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    const char32_t c = host::Cp437ToUnicode(static_cast<std::uint8_t>(code));
    EXPECT_GE(c, U' ') << "code " << code;
    EXPECT_FALSE(c >= 0x7F && c <= 0x9F) << "code " << code << " gives a control code";
    // 00h shows as a blank, like 20h; every other code has a look of its own.
    if (code != 0) {
      EXPECT_TRUE(seen.insert(c).second) << "code " << code << " repeats a glyph";
    }
    const char ascii = host::Cp437ToAscii(static_cast<std::uint8_t>(code));
    EXPECT_TRUE(ascii >= 0x20 && ascii < 0x7F) << "code " << code;
  }
}

// Host names to the PC's code page and back: the letters it has become its bytes, the rest
// keeps its bytes, and the way back gives the UTF-8 text again.
TEST(Cp437, HostTextToTheCodePageAndBack) {
  struct Case {
    std::string host;
    std::string pc;
  };
  const Case cases[] = {
      {"plain ASCII: a/b\\c", "plain ASCII: a/b\\c"},
      {"Gr\xc3\xbc\xc3\x9f"
       "e",
       "Gr\x81\xe1"
       "e"},
      {"caf\xc3\xa9 \xc3\xb1 \xce\xb1\xcf\x80", "caf\x82 \xa4 \xe0\xe3"},  // é ñ α π
      {"\xe2\x82\xac 5", "\xe2\x82\xac 5"},                                // the euro sign: not in it
      {"\xd0\x9c\xd0\xb8\xd1\x80", "\xd0\x9c\xd0\xb8\xd1\x80"},            // Cyrillic: neither
      {"\xe2\x95\x94\xe2\x95\x90", "\xc9\xcd"},                            // box drawing
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::Cp437FromUtf8(c.host), c.pc) << c.host;
    EXPECT_EQ(host::Utf8FromCp437(c.pc), c.host) << c.host;
  }
  // Bytes that are no UTF-8 stay; on the way back each is its glyph.
  EXPECT_EQ(host::Cp437FromUtf8("\xe9t\xe9"), "\xe9t\xe9");
  EXPECT_EQ(host::Utf8FromCp437("\xe9t\xe9"), "\xce\x98t\xce\x98");  // Θ
}

// Standard output may be a terminal, which takes control codes as commands: those in the
// program's text (a VOC file's text block) show as their glyphs, line ends and tabs stay.
TEST(Cp437, StandardOutputShowsControlCodesAsGlyphs) {
  struct Case {
    std::string pc;
    std::string host;
  };
  const Case cases[] = {
      {"line\r\nend\tx\n", "line\r\nend\tx\n"},
      {"\x1b]0;title\x07", "\xe2\x86\x90]0;title\xe2\x80\xa2"},        // ← ]0;title •
      {"\x1b[2J\x08\x7f", "\xe2\x86\x90[2J\xe2\x97\x98\xe2\x8c\x82"},  // ← [2J ◘ ⌂
      {std::string("a\0b\x1a", 4), "a b\xe2\x86\x92"},                 // blank, →
      {"Gr\x81\xe1"
       "e \xe2\x82\xac",
       "Gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac"},  // the letters as Utf8FromCp437 gives them
  };
  for (const Case& c : cases) EXPECT_EQ(host::PrintableUtf8FromCp437(c.pc), c.host) << c.pc;
}

TEST(Cp437, AppendUtf8) {
  struct Case {
    char32_t c;
    std::string bytes;
  };
  const Case cases[] = {
      {U'A', "A"},
      {U'\u00E9', "\xC3\xA9"},
      {U'\u07FF', "\xDF\xBF"},
      {U'\u263A', "\xE2\x98\xBA"},
      {U'\u2554', "\xE2\x95\x94"},
      {U'\uFFFF', "\xEF\xBF\xBF"},
      {U'\U0001F3B5', "\xF0\x9F\x8E\xB5"},
      {U'\U0010FFFF', "\xF4\x8F\xBF\xBF"},
      {static_cast<char32_t>(0xD800), "\xEF\xBF\xBD"},
      {static_cast<char32_t>(0x110000), "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    std::string out = "x";
    host::AppendUtf8(out, c.c);
    EXPECT_EQ(out, "x" + c.bytes) << "U+" << std::hex << static_cast<unsigned>(c.c);
  }
}

}  // namespace
