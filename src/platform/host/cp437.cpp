#include "platform/host/cp437.h"

#include <array>
#include <map>
#include <string_view>

namespace host {
namespace {

// Glyphs of 00h..1Fh: the symbols the PC's character generator draws for these codes.
constexpr std::array<char16_t, 32> kLowGlyphs = {
    u' ',      u'\u263A', u'\u263B', u'\u2665', u'\u2666', u'\u2663', u'\u2660', u'\u2022',  // 00
    u'\u25D8', u'\u25CB', u'\u25D9', u'\u2642', u'\u2640', u'\u266A', u'\u266B', u'\u263C',  // 08
    u'\u25BA', u'\u25C4', u'\u2195', u'\u203C', u'\u00B6', u'\u00A7', u'\u25AC', u'\u21A8',  // 10
    u'\u2191', u'\u2193', u'\u2192', u'\u2190', u'\u221F', u'\u2194', u'\u25B2', u'\u25BC',  // 18
};

constexpr char16_t kHouseGlyph = u'\u2302';  // 7Fh

// Glyphs of 80h..FFh: accented letters, currency, line and block graphics, Greek and maths.
constexpr std::array<char16_t, 128> kHighGlyphs = {
    u'\u00C7', u'\u00FC', u'\u00E9', u'\u00E2', u'\u00E4', u'\u00E0', u'\u00E5', u'\u00E7',  // 80
    u'\u00EA', u'\u00EB', u'\u00E8', u'\u00EF', u'\u00EE', u'\u00EC', u'\u00C4', u'\u00C5',  // 88
    u'\u00C9', u'\u00E6', u'\u00C6', u'\u00F4', u'\u00F6', u'\u00F2', u'\u00FB', u'\u00F9',  // 90
    u'\u00FF', u'\u00D6', u'\u00DC', u'\u00A2', u'\u00A3', u'\u00A5', u'\u20A7', u'\u0192',  // 98
    u'\u00E1', u'\u00ED', u'\u00F3', u'\u00FA', u'\u00F1', u'\u00D1', u'\u00AA', u'\u00BA',  // A0
    u'\u00BF', u'\u2310', u'\u00AC', u'\u00BD', u'\u00BC', u'\u00A1', u'\u00AB', u'\u00BB',  // A8
    u'\u2591', u'\u2592', u'\u2593', u'\u2502', u'\u2524', u'\u2561', u'\u2562', u'\u2556',  // B0
    u'\u2555', u'\u2563', u'\u2551', u'\u2557', u'\u255D', u'\u255C', u'\u255B', u'\u2510',  // B8
    u'\u2514', u'\u2534', u'\u252C', u'\u251C', u'\u2500', u'\u253C', u'\u255E', u'\u255F',  // C0
    u'\u255A', u'\u2554', u'\u2569', u'\u2566', u'\u2560', u'\u2550', u'\u256C', u'\u2567',  // C8
    u'\u2568', u'\u2564', u'\u2565', u'\u2559', u'\u2558', u'\u2552', u'\u2553', u'\u256B',  // D0
    u'\u256A', u'\u2518', u'\u250C', u'\u2588', u'\u2584', u'\u258C', u'\u2590', u'\u2580',  // D8
    u'\u03B1', u'\u00DF', u'\u0393', u'\u03C0', u'\u03A3', u'\u03C3', u'\u00B5', u'\u03C4',  // E0
    u'\u03A6', u'\u0398', u'\u03A9', u'\u03B4', u'\u221E', u'\u03C6', u'\u03B5', u'\u2229',  // E8
    u'\u2261', u'\u00B1', u'\u2265', u'\u2264', u'\u2320', u'\u2321', u'\u00F7', u'\u2248',  // F0
    u'\u00B0', u'\u2219', u'\u00B7', u'\u221A', u'\u207F', u'\u00B2', u'\u25A0', u'\u00A0',  // F8
};

// ASCII stand-ins, in the same order as the glyph tables.
constexpr std::string_view kLowAscii = " oo*****#o#mfdd*><|!PS_|^v><L-^v";
constexpr char kHouseAscii = '^';
constexpr std::string_view kHighAscii =
    "CueaaaaceeeiiiAA"   // 80
    "EaAooouuyOUcLYPf"   // 90
    "aiounNao?--%%!<>"   // A0
    ".:#|++++++|+++++"   // B0: shades, then single and double lines
    "++++-++++++++-++"   // C0
    "+++++++++++#####"   // D0: lines, then the blocks
    "aBGpSsutFOOd8fen"   // E0
    "=+><()/~o..vn2# ";  // F0
// The lookups index these strings by code without a bounds check, so a character dropped or added
// while editing must fail the build.
static_assert(kLowAscii.size() == 32 && kHighAscii.size() == 128);

}  // namespace

char32_t Cp437ToUnicode(std::uint8_t code) {
  if (code < 0x20) return kLowGlyphs[code];
  // From 20h to 7Eh the code page is plain ASCII, so the code is its own character.
  if (code < 0x7F) return code;
  if (code == 0x7F) return kHouseGlyph;
  return kHighGlyphs[code - 0x80];
}

char Cp437ToAscii(std::uint8_t code) {
  if (code < 0x20) return kLowAscii[code];
  if (code < 0x7F) return static_cast<char>(code);
  if (code == 0x7F) return kHouseAscii;
  return kHighAscii[code - 0x80];
}

void AppendUtf8(std::string& out, char32_t c) {
  // Surrogates and values past the Unicode range have no valid UTF-8 form. The swap comes before
  // the length is chosen, so the replacement is itself written as three bytes.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  auto byte = [&out](char32_t value) { out.push_back(static_cast<char>(value)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    // The lead byte tells the length and holds the top bits, and each following byte carries six
    // more: U+00E9 becomes C3 A9.
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

namespace {

// The reverse of the high glyph table, built once at the first call. The glyphs below 20h and the
// house are left out, so a section sign in a host name is not turned into control code 15h but
// keeps its UTF-8 bytes.
const std::map<char32_t, std::uint8_t>& HighCodes() {
  static const std::map<char32_t, std::uint8_t> codes = [] {
    std::map<char32_t, std::uint8_t> table;
    for (std::size_t i = 0; i < kHighGlyphs.size(); ++i)
      table.emplace(kHighGlyphs[i], static_cast<std::uint8_t>(0x80 + i));
    return table;
  }();
  return codes;
}

// The UTF-8 sequence at text[at]: its length (0 when there is none) and its character.
std::size_t Utf8Sequence(std::string_view text, std::size_t at, char32_t& c) {
  // The caller must pass an index inside the text. ASCII and stray continuation bytes give length
  // 0, as do C0h and C1h, which could only begin overlong forms of ASCII.
  const auto lead = static_cast<unsigned char>(text[at]);
  const std::size_t length = lead >= 0xC2 && lead <= 0xDF   ? 2
                             : lead >= 0xE0 && lead <= 0xEF ? 3
                             : lead >= 0xF0 && lead <= 0xF4 ? 4
                                                            : 0;
  // A sequence cut off by the end of the text counts as none, which also keeps the loop below
  // inside the text.
  if (length == 0 || at + length > text.size()) return 0;
  // The mask strips the length marker from the lead byte. For C3 A9 it is 1Fh, leaving 3; the next
  // byte adds 29h, and 3 * 64 + 29h gives E9h.
  c = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[at + k]);
    if ((next & 0xC0) != 0x80) return 0;
    c = c << 6 | (next & 0x3F);
  }
  return length;
}

}  // namespace

std::string Cp437FromUtf8(std::string_view text) {
  std::string spelled;
  std::size_t i = 0;
  while (i < text.size()) {
    char32_t c = 0;
    const std::size_t length = Utf8Sequence(text, i, c);
    // The end iterator stands both for bytes that form no sequence and for characters without a
    // high code. With C3 A9 the lookup finds 82h, and two bytes shrink to one.
    const auto code = length > 0 ? HighCodes().find(c) : HighCodes().end();
    if (code != HighCodes().end()) {
      spelled.push_back(static_cast<char>(code->second));
      i += length;
    } else {
      spelled.push_back(text[i]);  // ASCII, or a byte of something the code page cannot show
      ++i;
    }
  }
  return spelled;
}

std::string Utf8FromCp437(std::string_view text) {
  std::string host;
  std::size_t i = 0;
  while (i < text.size()) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    char32_t c = 0;
    // ASCII is never a lead byte, so decoding is skipped for it.
    const std::size_t length = byte < 0x80 ? 0 : Utf8Sequence(text, i, c);
    if (byte < 0x80) {
      // A sequence whose character has a high code would have been shortened by Cp437FromUtf8, so
      // here its bytes must be separate glyphs: C3 A9 comes out as U+251C and U+2310. The euro
      // sign has no code, so its three bytes stay together.
      host.push_back(text[i++]);
    } else if (length > 0 && HighCodes().find(c) == HighCodes().end()) {
      host.append(text.substr(i, length));  // kept as it was by Cp437FromUtf8
      i += length;
    } else {
      AppendUtf8(host, Cp437ToUnicode(byte));
      ++i;
    }
  }
  return host;
}

std::string PrintableUtf8FromCp437(std::string_view text) {
  std::string host;
  std::size_t start = 0;  // of the run not yet converted; control codes lie in no UTF-8 sequence
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(text[i]);
    // Escape, 1Bh, is caught here and shown as a left arrow.
    const bool command = (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F;
    if (!command) continue;
    // The pending run is converted as a whole, because converting byte by byte would break up the
    // UTF-8 sequences that must be kept.
    host += Utf8FromCp437(text.substr(start, i - start));
    AppendUtf8(host, Cp437ToUnicode(byte));
    start = i + 1;
  }
  return host + Utf8FromCp437(text.substr(start));
}

}  // namespace host
