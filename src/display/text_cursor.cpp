#include "display/text_cursor.h"

#include "platform/machine/machine.h"

namespace vox {

CursorPosition TextCursor::GetCursorPosition() const {
  CursorPosition position{};
  machine_.bios().GetCursorPosition(position.column, position.row);
  return position;
}

void TextCursor::HideCursor() { machine_.bios().SetCursorShape(pc::kCursorHidden); }

void TextCursor::ShowCursor() {
  const std::uint8_t mode = machine_.bios().VideoMode();
  machine_.bios().SetCursorShape(mode <= 3 ? 0x0607 : 0x0B0C);
}

}  // namespace vox
