// Text and number helpers shared by every module: DOS path parts, upper case,
// hexadecimal and decimal texts, the number parser behind the numeric switches.
// Texts follow the DOS program's length-counted strings: at most 255 characters
// unless a limit is given, and a longer value is cut, never rejected.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vox {

inline constexpr std::size_t kMaxTextLength = 255;
inline constexpr std::size_t kMaxPathLength = 79;
inline constexpr std::size_t kMaxDirectoryLength = 67;
inline constexpr std::size_t kMaxNameLength = 8;
inline constexpr std::size_t kMaxExtensionLength = 4;  // the dot included

// Characters that separate the items NthItem counts: tab, line feed, carriage
// return, the end-of-file mark 1Ah, blank and comma.
inline constexpr std::string_view ItemSeparators{"\t\n\r\x1a ,", 6};

// The first max_length characters of text.
std::string CutText(std::string_view text, std::size_t max_length = kMaxTextLength);

// Text cut to max_length characters from its front: a longer one shows "..." and its end, so
// that a path keeps its file's own name ("...\\MUSIC\\SONG.VOC").
std::string TailText(std::string_view text, std::size_t max_length);

// Turns a..z into A..Z; every other byte (digits, punctuation, bytes above 127)
// stays as it is.
void UpperCaseText(std::string& text);

// The DOS split of a path (cut to 79 first): the directory is everything up to
// and including the last backslash or drive colon, the name runs from there to
// the first dot, the extension is the rest from that dot on. Each part is cut to
// its own limit (67, 8, 4); nothing cut off moves into the next part.
std::string DirectoryPart(std::string_view path);
std::string NamePart(std::string_view path);
std::string ExtensionPart(std::string_view path);

// The same directory part whole, for names that reach files: the host resolves a path of any
// length, so a look-up built from the cut part would name a folder that is not there.
std::string WholeDirectoryPart(std::string_view path);

// The platform's DOS path expansion: puts the current drive and directory in
// front where missing, resolves "." and "..", upper-cases the letters. The
// expansion of an empty path is the current directory.
using PathExpander = std::function<std::string(std::string_view)>;

// The directory of the expanded path, ending in a backslash (at most 67
// characters). An empty path gives the current directory.
std::string DirectoryOf(std::string_view path, const PathExpander& expand);
// The same directory whole, for look-ups (see WholeDirectoryPart).
std::string WholeDirectoryOf(std::string_view path, const PathExpander& expand);

// The program's full path, which DOS places behind the environment strings: the block is a
// run of zero-ended texts closed by an empty one, then a 16-bit count, then the path up to a
// zero byte. `environment_byte` reads the block at an offset from its start; the scan stays
// within the block's 32 KiB. Cut to 79 characters.
std::string ProgramPathFromEnvironment(const std::function<std::uint8_t(std::uint16_t offset)>& environment_byte);

// The n-th item (counted from 1) of text: items are runs of characters that are
// not ItemSeparators. Empty when there is no n-th item.
std::string NthItem(std::uint16_t n, std::string_view text);

// Upper-case hexadecimal digits with leading zeros, no prefix or suffix:
// 2 digits for a byte, 4 for a word.
std::string HexByteText(std::uint8_t value);
std::string HexWordText(std::uint16_t value);

struct ParsedNumber {
  std::int32_t value;            // meaningful only when error_position is 0
  std::uint16_t error_position;  // 0 = no error
};

// Parses a decimal number, or a hexadecimal one marked by a leading "$" or a
// trailing "H"/"h". Blanks around the number are ignored; there is no sign.
// The value wraps at 32 bits. On a bad character the error position is its
// distance from the first significant character, at least 1; an empty number
// gives 1.
ParsedNumber ParseNumber(std::string_view text);

// value in decimal, right-aligned in width characters; a number wider than
// width is written in full, width 0 means no padding.
std::string DecimalText(std::int64_t value, int width = 0);

// The nearest whole number, halves away from zero.
std::int64_t RoundHalfAway(double value);

}  // namespace vox
