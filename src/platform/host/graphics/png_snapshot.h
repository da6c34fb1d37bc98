#pragma once
// The graphics screen as a PNG file for snapshot=FILE.png: the frame the adapter showed when
// the program left graphics, in the mode's own size and colours.
#include <string>

namespace pc {
class Machine;
}

namespace host {

// True when `path` names a PNG snapshot (by its extension, in any case).
bool IsPngPath(const std::string& path);
enum class GraphicsSnapshot {
  kWritten,
  kNoGraphics,   // the machine never showed graphics: nothing to write, and nothing written
  kCannotWrite,  // the file could not be written (and is not left half-written)
};
// Writes the adapter's last graphics frame.
GraphicsSnapshot WriteGraphicsSnapshot(pc::Machine& machine, const std::string& path);

}  // namespace host
