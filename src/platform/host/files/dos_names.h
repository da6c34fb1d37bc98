#pragma once
// The DOS rules for names, applied to host names: ASCII case folding, the separators, the
// "first match" order and wildcard matching. Pure text functions; the file system uses them
// to resolve and search, and they can be tested without touching a disk.
#include <string>
#include <string_view>

namespace host {

// A host name as the PC spells it: in code page 437 (Cp437FromUtf8), and ':' as '÷' (F6h),
// since DOS takes a colon for the end of a drive wherever it splits a path, which it does to
// every name it finds ("Track 1: Intro.wav" is TRACK 1÷ INTRO.WAV to the program). Names are
// matched in this spelling, so the program's spelling finds the host's file again.
std::string DosNameOfHost(std::string_view host_name);

char UpperAscii(char c);
std::string UpperText(std::string_view text);  // a..z to A..Z, every other byte unchanged
bool IsDosSeparator(char c);                   // `\` or `/`
bool HasWildcard(std::string_view name);       // `*` or `?` anywhere
bool EqualIgnoringCase(std::string_view a, std::string_view b);

// The order of "first match": ASCII case-insensitive, then by bytes, so that it is total and
// the all-upper-case spelling of a name comes before its other spellings.
bool ComesBefore(std::string_view a, std::string_view b);

// DOS-style pattern match of one name, ASCII case-insensitive.
// A pattern without a dot matches the whole name: `*` any run (dots included), `?` one
// character, so `*` matches every name and `SONG*` matches "song.voc".
// A pattern with a dot is split at its last dot, the name at its last dot (a name without one
// has an empty extension); both halves must match: `*.VOC` matches "My Song.VOC" and
// "my.song.voc", `*.*` matches "README", `*.` only names without an extension, `MY.*` not
// "my.song.voc" (its name part is "my.song") but `MY*.*` does.
// As on DOS, `?` at the end of a half also matches nothing: `SONG?.VOC` matches "song.voc".
bool MatchesDosPattern(std::string_view pattern, std::string_view name);

}  // namespace host
