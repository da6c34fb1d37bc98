// The PC keyboard side: scan code sequences for strokes and the BIOS translation into key words.
#include "platform/machine/scan_codes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using Codes = std::vector<std::uint8_t>;

// Feeds a stream of set-1 codes and collects the key words the BIOS would buffer.
std::vector<std::uint16_t> Translate(pc::BiosKeyTranslator& bios, const Codes& codes) {
  std::vector<std::uint16_t> words;
  for (std::uint8_t code : codes) {
    // The condition asks whether there is a word, not whether it is nonzero: Ctrl+Break gives the
    // word 0000h, which must be kept. Breaks, prefixes and modifiers give no word, so the result
    // is usually shorter than the input.
    if (std::optional<std::uint16_t> word = bios.Translate(code)) words.push_back(*word);
  }
  return words;
}

// Starts from a new translator with no key down and no lock on. Tests that follow the state over
// several streams use the overload above with a translator of their own.
std::vector<std::uint16_t> Translate(const Codes& codes) {
  pc::BiosKeyTranslator bios;
  return Translate(bios, codes);
}

std::string Hex(std::uint16_t word) {
  // A 16-bit word takes four digits and the closing zero, so eight bytes are enough.
  char text[8];
  std::snprintf(text, sizeof text, "%04X", word);
  return text;
}

// Modifiers go down in the order Ctrl, Alt, Shift and come up in reverse, around the key. A break
// is the make plus 80h, so D with Shift is 2A 20 A0 AA. An extended key has E0 in front of both
// its make and its break.
TEST(ScanCodes, SequenceForStrokeWrapsKeyInModifiers) {
  EXPECT_EQ(pc::ScanCodesForKeyStroke({pc::kScanD, true, false, false, false}), (Codes{0x2A, 0x20, 0xA0, 0xAA}));
  EXPECT_EQ(pc::ScanCodesForKeyStroke({pc::kScanUp, false, false, false, true}), (Codes{0xE0, 0x48, 0xE0, 0xC8}));
  EXPECT_EQ(pc::ScanCodesForKeyStroke({pc::kScanRight, true, true, true, true}),
            (Codes{0x1D, 0x38, 0x2A, 0xE0, 0x4D, 0xE0, 0xCD, 0xAA, 0xB8, 0x9D}));
  EXPECT_EQ(pc::FunctionKeyScan(1), 0x3B);
  EXPECT_EQ(pc::FunctionKeyScan(10), 0x44);
  // F1 to F10 run on from 3Bh to 44h, but F12 doesn't continue the row: 3Bh + 11 would be 46h, and
  // its code is 58h.
  EXPECT_EQ(pc::FunctionKeyScan(12), 0x58);
}

TEST(ScanCodes, KeyStrokeForCharacterOnUsLayout) {
  struct Case {
    char c;
    pc::KeyStroke stroke;
  };
  // Control codes become Ctrl with a letter, as 03h is Ctrl+C, except for those with a key of
  // their own: Enter, Esc, Backspace and Tab. 00h is Ctrl+2 and 7Fh is Ctrl+Backspace, unlike the
  // terminal's DEL byte, which the key decoder takes as plain Backspace.
  const Case cases[] = {
      {'a', {0x1E, false, false, false, false}},
      {'A', {0x1E, true, false, false, false}},
      {'1', {0x02, false, false, false, false}},
      {'!', {0x02, true, false, false, false}},
      {'0', {0x0B, false, false, false, false}},
      {' ', {0x39, false, false, false, false}},
      {'~', {0x29, true, false, false, false}},
      {'"', {0x28, true, false, false, false}},
      {'|', {0x2B, true, false, false, false}},
      {'?', {0x35, true, false, false, false}},
      {'\x03', {0x2E, false, true, false, false}},
      {'\x1a', {0x2C, false, true, false, false}},
      {'\r', {0x1C, false, false, false, false}},
      {'\x1b', {0x01, false, false, false, false}},
      {'\b', {0x0E, false, false, false, false}},
      {'\t', {0x0F, false, false, false, false}},
      {'\x00', {0x03, false, true, false, false}},
      {'\x7f', {0x0E, false, true, false, false}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pc::KeyStrokeForCharacter(c.c), c.stroke) << "character " << int(c.c);
  }
  // From 80h on there is no stroke. These values are negative where char is signed, so the lookup
  // has to reject them on both kinds of platform.
  EXPECT_FALSE(pc::KeyStrokeForCharacter('\x80'));
  EXPECT_FALSE(pc::KeyStrokeForCharacter('\xe9'));
}

TEST(ScanCodes, KeyStrokeForName) {
  EXPECT_EQ(pc::KeyStrokeForName("PgDn"), (pc::KeyStroke{pc::kScanPgDn, false, false, false, true}));
  // Names of keys may be written in any case, while for a single letter the case matters: D below
  // carries Shift.
  EXPECT_EQ(pc::KeyStrokeForName("esc"), (pc::KeyStroke{pc::kScanEsc, false, false, false, false}));
  EXPECT_EQ(pc::KeyStrokeForName("F10"), (pc::KeyStroke{pc::kScanF10, false, false, false, false}));
  EXPECT_EQ(pc::KeyStrokeForName("F12"), (pc::KeyStroke{pc::kScanF12, false, false, false, false}));
  EXPECT_EQ(pc::KeyStrokeForName("D"), (pc::KeyStroke{pc::kScanD, true, false, false, false}));
  EXPECT_EQ(pc::KeyStrokeForName("Ctrl+c"), (pc::KeyStroke{pc::kScanC, false, true, false, false}));
  EXPECT_EQ(pc::KeyStrokeForName("Alt+Shift+Right"), (pc::KeyStroke{pc::kScanRight, true, false, true, true}));
  // Only the first plus separates; the last is the key itself, which on this layout is Shift with
  // the equals key, so the stroke has both Ctrl and Shift.
  EXPECT_EQ(pc::KeyStrokeForName("Ctrl++"), (pc::KeyStroke{pc::kScanEquals, true, true, false, false}));
  // A number outside 1 to 12 or with a leading zero, a modifier without a key, and a name with
  // extra characters all give nothing.
  for (const char* bad : {"", "F0", "F13", "F01", "Shift+", "PgDown!", "xyz"}) {
    EXPECT_FALSE(pc::KeyStrokeForName(bad)) << bad;
  }
}

// Make/break streams as the keyboard controller delivers them, and the words the BIOS buffers.
TEST(BiosKeyTranslator, StreamsToKeyWords) {
  struct Case {
    const char* name;
    Codes codes;
    std::vector<std::uint16_t> words;
  };
  // A word has the scan code in its high byte and the character in its low byte: 1E61 is scan 1Eh
  // with a. Where there is no character the low byte is 0, and the high byte may be a code that no
  // key sends: F1 is 3B00 alone, 5400 with Shift, 5E00 with Ctrl and 6800 with Alt, and Alt+1 is
  // 7800. Some combinations give no word at all, as Ctrl+3 in the case with Ctrl+2 and Ctrl+6.
  const Case cases[] = {
      {"letter", {0x1E, 0x9E}, {0x1E61}},
      {"shifted letter", {0x2A, 0x20, 0xA0, 0xAA}, {0x2044}},
      {"right shift", {0x36, 0x20, 0xA0, 0xB6}, {0x2044}},
      {"shift released before the key", {0x2A, 0xAA, 0x20, 0xA0}, {0x2064}},
      {"ctrl+c", {0x1D, 0x2E, 0xAE, 0x9D}, {0x2E03}},
      {"right ctrl+c", {0xE0, 0x1D, 0x2E, 0xAE, 0xE0, 0x9D}, {0x2E03}},
      {"alt+d", {0x38, 0x20, 0xA0, 0xB8}, {0x2000}},
      {"alt wins over ctrl", {0x1D, 0x38, 0x20, 0xA0, 0xB8, 0x9D}, {0x2000}},
      {"esc", {0x01, 0x81}, {0x011B}},
      {"enter", {0x1C, 0x9C}, {0x1C0D}},
      {"keypad enter", {0xE0, 0x1C, 0xE0, 0x9C}, {0x1C0D}},
      {"ctrl+enter", {0x1D, 0x1C, 0x9C, 0x9D}, {0x1C0A}},
      {"backspace", {0x0E, 0x8E}, {0x0E08}},
      {"tab and back tab", {0x0F, 0x8F, 0x2A, 0x0F, 0x8F, 0xAA}, {0x0F09, 0x0F00}},
      {"digits", {0x02, 0x82, 0x0A, 0x8A, 0x0B, 0x8B}, {0x0231, 0x0A39, 0x0B30}},
      {"shifted digits", {0x2A, 0x02, 0x03, 0x07, 0x0B, 0xAA}, {0x0221, 0x0340, 0x075E, 0x0B29}},
      {"alt+digits", {0x38, 0x02, 0x0B, 0x0D, 0xB8}, {0x7800, 0x8100, 0x8300}},
      {"ctrl+2 and ctrl+6", {0x1D, 0x03, 0x07, 0x04, 0x9D}, {0x0300, 0x071E}},
      {"grey arrows", {0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0x50, 0xE0, 0x4B, 0xE0, 0x4D}, {0x4800, 0x5000, 0x4B00, 0x4D00}},
      {"keypad arrows", {0x48, 0xC8, 0x4D, 0xCD}, {0x4800, 0x4D00}},
      {"home pgup pgdn end", {0xE0, 0x47, 0xE0, 0x49, 0xE0, 0x51, 0xE0, 0x4F}, {0x4700, 0x4900, 0x5100, 0x4F00}},
      {"shift leaves grey keys alone", {0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xAA}, {0x4800}},
      {"shift gives keypad digits", {0x2A, 0x48, 0x53, 0xAA}, {0x4838, 0x532E}},
      {"fake shifts are ignored", {0xE0, 0x2A, 0xE0, 0x48, 0xE0, 0xC8, 0xE0, 0xAA, 0x1E}, {0x4800, 0x1E61}},
      {"ctrl+arrows", {0x1D, 0xE0, 0x4B, 0xE0, 0x4D, 0xE0, 0x47, 0x9D}, {0x7300, 0x7400, 0x7700}},
      {"alt+grey arrows", {0x38, 0xE0, 0x48, 0xE0, 0x51, 0xB8}, {0x9800, 0xA100}},
      {"function keys", {0x3B, 0x44, 0x57, 0x58}, {0x3B00, 0x4400, 0x8500, 0x8600}},
      {"shift/ctrl/alt F1", {0x2A, 0x3B, 0xAA, 0x1D, 0x3B, 0x9D, 0x38, 0x3B, 0xB8}, {0x5400, 0x5E00, 0x6800}},
      {"typematic repeat", {0x1E, 0x1E, 0x1E, 0x9E}, {0x1E61, 0x1E61, 0x1E61}},
      {"space", {0x39, 0xB9}, {0x3920}},
      {"keypad slash and star", {0xE0, 0x35, 0x37}, {0x352F, 0x372A}},
      {"ctrl+break", {0x1D, 0xE0, 0x46, 0xE0, 0xC6, 0x9D}, {0x0000}},
      {"pause is no key", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5, 0x1E}, {0x1E61}},
      {"print screen is no key", {0xE0, 0x2A, 0xE0, 0x37, 0xE0, 0xB7, 0xE0, 0xAA}, {}},
      {"modifiers alone", {0x2A, 0x1D, 0x38, 0xB8, 0x9D, 0xAA}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    std::vector<std::string> want;
    // The words are compared as hex text so that a failure prints 1E61 and not 7777.
    for (std::uint16_t w : Translate(c.codes)) got.push_back(Hex(w));
    for (std::uint16_t w : c.words) want.push_back(Hex(w));
    EXPECT_EQ(got, want) << c.name;
  }
}

// One translator runs through the whole test, so each step starts from the locks the one before it
// left behind.
TEST(BiosKeyTranslator, LockKeysToggleOncePerPress) {
  pc::BiosKeyTranslator bios;
  // Caps Lock held down repeats its make code: still one toggle.
  EXPECT_EQ(Translate(bios, {0x3A, 0x3A, 0x3A, 0xBA}), std::vector<std::uint16_t>{});
  EXPECT_TRUE(bios.CapsLock());
  // Caps Lock gives 41h, the capital; Shift on top of it turns the letter back to 61h.
  EXPECT_EQ(Translate(bios, {0x1E, 0x2A, 0x1E, 0xAA, 0x02}),
            (std::vector<std::uint16_t>{0x1E41, 0x1E61, 0x0231}));  // digits ignore Caps Lock
  EXPECT_EQ(bios.ShiftFlags(), 0x40);
  // The break BA at the end of the first stream is what allows this new make to count as a press.
  // It turns Caps Lock off, and 45 turns Num Lock on.
  Translate(bios, {0x3A, 0xBA, 0x45, 0xC5});
  EXPECT_FALSE(bios.CapsLock());
  EXPECT_TRUE(bios.NumLock());
  // Num Lock turns the keypad into digits; Shift turns it back; grey keys stay cursor keys.
  EXPECT_EQ(Translate(bios, {0x48, 0x2A, 0x48, 0xAA, 0xE0, 0x48}),
            (std::vector<std::uint16_t>{0x4838, 0x4800, 0x4800}));
  EXPECT_EQ(bios.ShiftFlags(), 0x20);
  // Ins toggles the insert state once per press, and still gives its key word.
  EXPECT_EQ(Translate(bios, {0xE0, 0x52, 0xE0, 0x52, 0xE0, 0xD2}), (std::vector<std::uint16_t>{0x5200, 0x5200}));
  // Insert is 80h and Num Lock, still on, is 20h.
  EXPECT_EQ(bios.ShiftFlags(), 0xA0);
  Translate(bios, {0x2A, 0x1D, 0x38});
  // The three makes have no breaks yet, so Left Shift 02h, Ctrl 04h and Alt 08h add 0Eh to the A0h
  // of the locks.
  EXPECT_EQ(bios.ShiftFlags(), 0xAE);
}

// Every ASCII character, typed as its stroke, comes back from the BIOS as that character.
TEST(BiosKeyTranslator, RoundTripsEveryAsciiCharacter) {
  // Shared by all 128 characters, so a modifier that one stroke left down would also spoil the
  // ones after it.
  pc::BiosKeyTranslator bios;
  for (int code = 0; code < 0x80; ++code) {
    const std::optional<pc::KeyStroke> stroke = pc::KeyStrokeForCharacter(static_cast<char>(code));
    // This has to stop the test, because the stroke is dereferenced on the next line.
    ASSERT_TRUE(stroke) << "character " << code;
    const std::vector<std::uint16_t> words = Translate(bios, pc::ScanCodesForKeyStroke(*stroke));
    // Exactly one word: the modifiers around the key and all the breaks must add none.
    ASSERT_EQ(words.size(), 1u) << "character " << code;
    EXPECT_EQ(words[0] & 0xFF, code) << "character " << code << " gave " << Hex(words[0]);
    // The high byte is the scan code of the key even with Shift or Ctrl held: 7Fh is typed as
    // Ctrl+Backspace and comes back as 0E7F.
    EXPECT_EQ(words[0] >> 8, stroke->scan) << "character " << code;
    EXPECT_EQ(bios.ShiftFlags(), 0) << "modifiers left down after character " << code;
  }
}

}  // namespace
