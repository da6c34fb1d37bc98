#pragma once
// Code page 437 as the PC's screen shows it: every byte is a glyph, control codes included.
#include <cstdint>
#include <string>
#include <string_view>

namespace host {

// The Unicode character that looks like the screen glyph of `code` (01h a smiley, 7Fh a house,
// B3h a vertical line). 00h and FFh show as blanks: 00h gives U+0020, FFh U+00A0.
char32_t Cp437ToUnicode(std::uint8_t code);

// A printable ASCII stand-in for terminals without UTF-8: box drawing to + - |, solid blocks to
// #, the shades to . : #, accented letters to their base letter, other symbols to a look-alike.
char Cp437ToAscii(std::uint8_t code);

// Appends the UTF-8 form of `c`; a surrogate or a value above U+10FFFF becomes U+FFFD.
void AppendUtf8(std::string& out, char32_t c);

// A host name (UTF-8) as the PC spells it: a character the code page has among its codes 80h
// to FFh (an accented letter, a Greek one, a currency sign) becomes that byte; ASCII and all
// other bytes stay as they are (a character it lacks, a name in another encoding), so every
// name has one spelling and ASCII names keep theirs.
std::string Cp437FromUtf8(std::string_view text);
// The way back, for what the program hands to the host (a command, standard output): a UTF-8
// sequence that Cp437FromUtf8 keeps as it is stays so, every other byte from 80h up becomes
// the UTF-8 of its screen glyph. Utf8FromCp437(Cp437FromUtf8(text)) is `text` for UTF-8 text.
std::string Utf8FromCp437(std::string_view text);
// Utf8FromCp437 for a place that may be a terminal (standard output): the control codes but
// tab, line feed and carriage return, and 7Fh, become their glyphs, so that text from a file
// cannot send the terminal commands (an escape sequence in a VOC file's text block).
std::string PrintableUtf8FromCp437(std::string_view text);

}  // namespace host
