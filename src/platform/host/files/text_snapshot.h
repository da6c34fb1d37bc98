#pragma once
// The emulated text screen as a file: loading cells for the screen= setting and writing the
// screen as UTF-8 lines for snapshot=.
#include <string>

namespace pc {
class Machine;
}

namespace host {

// The 80x25 text screen as lines of UTF-8 text, trailing blanks removed.
std::string TextScreenLines(pc::Machine& machine);
// Writes TextScreenLines to `path`; false when the file cannot be written, and *why says why.
bool WriteTextSnapshot(pc::Machine& machine, const std::string& path, std::string* why = nullptr);
// Fills the text screen with the first 4000 bytes (character, attribute pairs) of `path`.
bool LoadTextScreen(pc::Machine& machine, const std::string& path);

}  // namespace host
