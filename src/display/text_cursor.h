#pragma once
// The screen helpers: the text cursor through the BIOS video service.
#include <cstdint>

namespace pc {
class Machine;
}

namespace vox {

struct CursorPosition {
  std::uint8_t column;  // counted from 0
  std::uint8_t row;     // counted from 0
};

class TextCursor {
 public:
  explicit TextCursor(pc::Machine& machine) : machine_(machine) {}

  CursorPosition GetCursorPosition() const;
  void HideCursor();  // cursor start line 20h: bit 5 switches the cursor off
  void ShowCursor();  // lines 6-7 in the colour text modes, 11-12 in any other mode

 private:
  pc::Machine& machine_;
};

}  // namespace vox
