/*
 * Compares, orders and matches file names by DOS rules on plain byte strings. DosNameOfHost first
 * brings a host name into the PC's spelling; the comparisons then fold ASCII letters through
 * UpperAscii, and MatchesDosPattern hands name and extension separately to MatchHalf. No state is
 * kept between calls.
 */
#include "platform/host/files/dos_names.h"

#include <algorithm>

#include "platform/host/cp437.h"

namespace host {

namespace {

// `*` any run, `?` one character; a `?` (or `*`) left over when the text has ended matches
// nothing, which is how DOS treats `?` at the end of a blank-padded name field.
bool MatchHalf(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;
  std::size_t star_text = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || UpperAscii(pattern[p]) == UpperAscii(text[t]))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // On a mismatch the last `*` takes one more character and matching resumes behind it. With
      // `*b` on "abb" the first b matches too early, so the star grows to "ab" and the second b
      // ends the text.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && (pattern[p] == '*' || pattern[p] == '?')) ++p;
  return p == pattern.size();
}

}  // namespace

std::string DosNameOfHost(std::string_view host_name) {
  constexpr char kColonStandIn = '\xF6';
  std::string name = Cp437FromUtf8(host_name);
  for (char& c : name) {
    if (c == ':') c = kColonStandIn;
  }
  return name;
}

// An explicit range test keeps the result independent of the locale and leaves code page 437
// letters above 7Fh alone.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperText(std::string_view text) {
  std::string upper(text);
  for (char& c : upper) c = UpperAscii(c);
  return upper;
}

bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

bool ComesBefore(std::string_view a, std::string_view b) {
  const std::size_t common = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < common; ++i) {
    // Compared as unsigned, so that bytes from 80h up sort after ASCII even where plain char is
    // signed.
    const auto ua = static_cast<unsigned char>(UpperAscii(a[i]));
    const auto ub = static_cast<unsigned char>(UpperAscii(b[i]));
    if (ua != ub) return ua < ub;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Reached only by names equal but for case: "SONG" comes before "song", as S is 53h and s is
  // 73h.
  return a < b;
}

bool MatchesDosPattern(std::string_view pattern, std::string_view name) {
  const std::size_t pattern_dot = pattern.rfind('.');
  if (pattern_dot == std::string_view::npos) return MatchHalf(pattern, name);
  const std::size_t name_dot = name.rfind('.');
  // Without a dot name_dot is npos, and substr then takes the whole name.
  const std::string_view name_part = name.substr(0, name_dot);
  const std::string_view extension =
      name_dot == std::string_view::npos ? std::string_view() : name.substr(name_dot + 1);
  return MatchHalf(pattern.substr(0, pattern_dot), name_part) && MatchHalf(pattern.substr(pattern_dot + 1), extension);
}

}  // namespace host
