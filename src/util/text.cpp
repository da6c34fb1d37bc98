#include "util/text.h"

#include <cmath>

namespace vox {
namespace {

constexpr std::string_view kHexDigits = "0123456789ABCDEF";

struct PathSplit {
  std::string_view directory;
  std::string_view name;
  std::string_view extension;
};

// Splits without cutting the parts; the callers apply each part's limit.
PathSplit SplitWholePath(std::string_view path) {
  PathSplit split;
  const std::size_t last_separator = path.find_last_of("\\:");
  std::string_view rest = path;
  if (last_separator != std::string_view::npos) {
    split.directory = path.substr(0, last_separator + 1);
    rest = path.substr(last_separator + 1);
  }
  const std::size_t dot = rest.find('.');
  split.name = rest.substr(0, dot);
  if (dot != std::string_view::npos) split.extension = rest.substr(dot);
  return split;
}

PathSplit SplitPath(std::string_view path) { return SplitWholePath(path.substr(0, kMaxPathLength)); }

// The expansion with the one trailing backslash that a directory of it needs.
std::string ExpandForDirectory(std::string_view path, const PathExpander& expand) {
  std::string expanded = expand(path);
  // The expansion of "" names the current directory itself, which may come
  // without its trailing backslash; the directory of it is that directory.
  if (path.empty() && (expanded.empty() || expanded.back() != '\\')) expanded += '\\';
  return expanded;
}

bool IsItemSeparator(char c) { return ItemSeparators.find(c) != std::string_view::npos; }

// Digit value of c, or -1 when c is not a digit of the given base.
int DigitValue(char c, bool hexadecimal) {
  if (c >= '0' && c <= '9') return c - '0';
  if (hexadecimal) {
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

std::string CutText(std::string_view text, std::size_t max_length) { return std::string(text.substr(0, max_length)); }

std::string TailText(std::string_view text, std::size_t max_length) {
  if (text.size() <= max_length) return std::string(text);
  constexpr std::string_view kCut = "...";
  if (max_length <= kCut.size()) return std::string(text.substr(text.size() - max_length));
  return std::string(kCut) + std::string(text.substr(text.size() - (max_length - kCut.size())));
}

void UpperCaseText(std::string& text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
}

std::string DirectoryPart(std::string_view path) { return CutText(SplitPath(path).directory, kMaxDirectoryLength); }

std::string WholeDirectoryPart(std::string_view path) { return std::string(SplitWholePath(path).directory); }

std::string NamePart(std::string_view path) { return CutText(SplitPath(path).name, kMaxNameLength); }

std::string ExtensionPart(std::string_view path) { return CutText(SplitPath(path).extension, kMaxExtensionLength); }

std::string DirectoryOf(std::string_view path, const PathExpander& expand) {
  const std::string input = CutText(path, kMaxPathLength);
  return DirectoryPart(CutText(ExpandForDirectory(input, expand), kMaxPathLength));
}

std::string WholeDirectoryOf(std::string_view path, const PathExpander& expand) {
  return WholeDirectoryPart(ExpandForDirectory(path, expand));
}

std::string ProgramPathFromEnvironment(const std::function<std::uint8_t(std::uint16_t offset)>& environment_byte) {
  constexpr std::uint32_t kBlockLimit = 0x8000;
  std::uint32_t at = 0;
  while (at + 1 < kBlockLimit && !(environment_byte(static_cast<std::uint16_t>(at)) == 0 &&
                                   environment_byte(static_cast<std::uint16_t>(at + 1)) == 0)) {
    ++at;
  }
  at += 2 + 2;  // the two zero bytes and the count
  std::string path;
  while (at < kBlockLimit && path.size() < kMaxPathLength) {
    const std::uint8_t c = environment_byte(static_cast<std::uint16_t>(at++));
    if (c == 0) break;
    path += static_cast<char>(c);
  }
  return path;
}

std::string NthItem(std::uint16_t n, std::string_view text) {
  text = text.substr(0, kMaxTextLength);
  const std::size_t length = text.size();
  // Positions count from 1, as in the length-counted text.
  auto at = [&](std::size_t p) { return text[p - 1]; };
  std::size_t p = 1;
  unsigned count = 0;
  for (;;) {
    while (p <= length && IsItemSeparator(at(p))) ++p;
    ++count;
    std::string item;
    while (p <= length && !IsItemSeparator(at(p))) item += at(p++);
    if (count == n) return item;
    if (p >= kMaxTextLength || p > length) return std::string();
  }
}

std::string HexByteText(std::uint8_t value) { return {kHexDigits[value >> 4], kHexDigits[value & 0x0F]}; }

std::string HexWordText(std::uint16_t value) {
  return HexByteText(static_cast<std::uint8_t>(value >> 8)) + HexByteText(static_cast<std::uint8_t>(value & 0xFF));
}

ParsedNumber ParseNumber(std::string_view text) {
  text = text.substr(0, kMaxTextLength);
  // first and last count from 1; an empty text has last = 0.
  std::size_t first = 1;
  std::size_t last = text.size();
  auto at = [&](std::size_t p) { return text[p - 1]; };

  while (last > first && at(first) == ' ') ++first;
  while (last > first && at(last) == ' ') --last;

  bool hexadecimal = false;
  if (!text.empty()) {
    const bool dollar = at(first) == '$';
    const bool suffix = at(last) == 'H' || at(last) == 'h';
    hexadecimal = dollar || suffix;
    if (dollar) ++first;
    if (suffix) --last;
  }
  if (first > last) return {0, 1};

  // Unsigned so that too many digits wrap modulo 2^32 as on the 32-bit original.
  std::uint32_t value = 0;
  std::uint32_t weight = 1;
  const std::uint32_t base = hexadecimal ? 16 : 10;
  for (std::size_t i = last; i >= first; --i) {
    const int digit = DigitValue(at(i), hexadecimal);
    if (digit < 0) {
      const std::size_t distance = i - first;
      return {0, static_cast<std::uint16_t>(distance == 0 ? 1 : distance)};
    }
    value += static_cast<std::uint32_t>(digit) * weight;
    weight *= base;
    if (i == first) break;  // first may be 1: do not step below it
  }
  return {static_cast<std::int32_t>(value), 0};
}

std::string DecimalText(std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (width > 0 && digits.size() < static_cast<std::size_t>(width)) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
  }
  return digits;
}

std::int64_t RoundHalfAway(double value) {
  // llround rounds halves away from zero, whatever the current rounding mode.
  return static_cast<std::int64_t>(std::llround(value));
}

}  // namespace vox
