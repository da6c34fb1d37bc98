/*
 * Turns text into character and attribute cells in video memory, wrapping and scrolling inside a
 * window, and reads keys from the BIOS ring. The cursor is kept in the BIOS data area, so other
 * code can move it between calls. Beside the screen, Write collects a plain copy of the current
 * line and PutText notes where it left the cursor; a cursor found elsewhere later marks that text
 * as drawing, to be dropped. Any callback in links_ may be empty and is then skipped.
 */
#include "platform/machine/console.h"

#include <algorithm>

namespace pc {

Console::Console(Memory& memory, Bios& bios, ConsoleLinks links)
    : memory_(memory), bios_(bios), links_(std::move(links)) {
  // Read once, so the BIOS must have its mode set by now, and a later mode change does not resize
  // the window.
  right_ = static_cast<std::uint8_t>(bios_.ScreenColumns() - 1);
  bottom_ = static_cast<std::uint8_t>(bios_.ScreenRows() - 1);
}

void Console::SetWindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom) {
  left_ = left;
  top_ = top;
  right_ = right;
  bottom_ = bottom;
  // With the corners swapped this move is ignored and the cursor stays where it was.
  GotoXY(1, 1);
}

void Console::GotoXY(int column, int row) {
  const int x = left_ + column - 1;
  const int y = top_ + row - 1;
  if (column < 1 || row < 1 || x > right_ || y > bottom_) return;  // outside the window: ignored
  bios_.SetCursorPosition(static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y));
}

int Console::WhereX() const {
  std::uint8_t column, row;
  bios_.GetCursorPosition(column, row);
  // A cursor outside the window gives values outside its range: column 5 with left_ at 10 gives
  // -4.
  return column - left_ + 1;
}

int Console::WhereY() const {
  std::uint8_t column, row;
  bios_.GetCursorPosition(column, row);
  return row - top_ + 1;
}

void Console::PutCell(std::uint8_t column, std::uint8_t row, std::uint8_t character) {
  const std::uint64_t cell = (std::uint64_t{row} * bios_.ScreenColumns() + column) * 2;
  const std::uint64_t base = std::uint64_t{bios_.TextSegment()} * 16;
  memory_.WriteLinear8(base + cell, character);
  memory_.WriteLinear8(base + cell + 1, attribute_);
}

void Console::ScrollUp() {
  const std::uint64_t base = std::uint64_t{bios_.TextSegment()} * 16;
  const std::uint16_t columns = bios_.ScreenColumns();
  // Going from the top down, each row is read before it is overwritten. A window of one row skips
  // this loop and is only blanked below.
  for (int row = top_; row < bottom_; ++row) {
    for (int column = left_; column <= right_; ++column) {
      const std::uint64_t to = (std::uint64_t(row) * columns + column) * 2;
      const std::uint64_t from = to + std::uint64_t{columns} * 2;
      memory_.WriteLinear8(base + to, memory_.ReadLinear8(base + from));
      memory_.WriteLinear8(base + to + 1, memory_.ReadLinear8(base + from + 1));
    }
  }
  for (int column = left_; column <= right_; ++column) PutCell(static_cast<std::uint8_t>(column), bottom_, ' ');
}

void Console::FlushPlainLine() {
  if (links_.plain_line) links_.plain_line(plain_line_);
  if (plain_line_in_graphics_ && !plain_line_.empty()) lines_in_graphics_ += plain_line_ + "\r\n";
  plain_line_.clear();
  plain_line_open_ = false;
  plain_line_in_graphics_ = false;
}

// Only positions are compared, so a cursor moved away and back again before this check still
// counts as in place.
bool Console::PlainLineLeftBehind() const {
  std::uint8_t column, row;
  bios_.GetCursorPosition(column, row);
  return plain_line_open_ && (column != plain_column_ || row != plain_row_);
}

void Console::FinishPlainLine() {
  if (PlainLineLeftBehind()) {
    plain_line_.clear();
    plain_line_open_ = false;
    plain_line_in_graphics_ = false;
  }
  if (plain_line_open_) FlushPlainLine();
}

void Console::ShowLinesWrittenInGraphics() {
  // Closes the open line first, so a message written under graphics without its line feed is shown
  // too.
  FinishPlainLine();
  const std::string lines = std::move(lines_in_graphics_);
  lines_in_graphics_.clear();
  PutText(lines, false);
}

void Console::Write(std::string_view text) {
  if (links_.check_io) links_.check_io();  // every output checks, as the run time's text files do
  if (to_standard_handles_) {
    if (links_.standard_output) links_.standard_output(text);
    return;
  }
  if (links_.safe_point) links_.safe_point();
  if (PlainLineLeftBehind()) {
    plain_line_.clear();  // the cursor was moved away: what was written there was drawing
    plain_line_open_ = false;
    plain_line_in_graphics_ = false;
  }
  // Set after the drop above, which clears the flag, and before PutText, whose flush at a line
  // feed reads it.
  if (links_.in_graphics && links_.in_graphics() && !text.empty()) plain_line_in_graphics_ = true;
  PutText(text, true);
}

void Console::PutText(std::string_view text, bool plain_copy) {
  std::uint8_t column, row;
  bios_.GetCursorPosition(column, row);
  auto next_line = [&] {
    if (row >= bottom_)
      ScrollUp();
    else
      ++row;
  };
  for (const char ch : text) {
    const auto c = static_cast<std::uint8_t>(ch);
    switch (c) {
      case '\r':
        column = left_;
        break;
      case '\n':
        // A line feed keeps the column; a carriage return is needed to get back to the left edge.
        next_line();
        if (plain_copy) FlushPlainLine();
        break;
      case 0x08:
        // Moves back without erasing the cell and stops at the left edge, while the plain copy
        // does lose its last character.
        if (column > left_) --column;
        if (plain_copy && !plain_line_.empty()) plain_line_.pop_back();
        break;
      case 0x07:
        Sound(800, 100);
        break;
      default:
        PutCell(column, row, c);
        if (plain_copy) {
          plain_line_.push_back(ch);
          plain_line_open_ = true;
        }
        // The wrap comes as soon as the last column is filled: 80 characters in an 80-column
        // window already leave the cursor on the next row, and a line end after them moves it one
        // row further. The plain copy is not split by a wrap.
        if (column >= right_) {  // the window's last column wraps to the next line
          column = left_;
          next_line();
        } else {
          ++column;
        }
    }
  }
  bios_.SetCursorPosition(column, row);
  if (!plain_copy) return;
  plain_column_ = column;
  plain_row_ = row;
}

void Console::ClearScreen() {
  for (int row = top_; row <= bottom_; ++row) {
    for (int column = left_; column <= right_; ++column)
      PutCell(static_cast<std::uint8_t>(column), static_cast<std::uint8_t>(row), ' ');
  }
  GotoXY(1, 1);
}

void Console::ClearToLineEnd() {
  std::uint8_t column, row;
  bios_.GetCursorPosition(column, row);
  for (int c = column; c <= right_; ++c) PutCell(static_cast<std::uint8_t>(c), row, ' ');
}

void Console::AttachToStandardHandles(bool on) {
  FinishPlainLine();  // a label the cursor was moved away from is drawing, not a line
  to_standard_handles_ = on;
}

bool Console::KeyPressed() {
  if (pending_scan_) return true;
  if (links_.safe_point) links_.safe_point();
  if (bios_.PeekKey()) return true;
  // With no keyboard left (standard input at its end) a wait for a key must not hang.
  return links_.input_ended && links_.input_ended();
}

char Console::ReadKey() {
  // The second half of an extended key goes out before the ring is looked at: the word 3B00h gives
  // 0 now and 3Bh on the next call.
  if (pending_scan_) {
    const char scan = static_cast<char>(*pending_scan_);
    pending_scan_.reset();
    return scan;
  }
  for (;;) {
    if (links_.safe_point) links_.safe_point();
    if (auto key = bios_.TakeKey()) {
      const auto character = static_cast<std::uint8_t>(*key & 0xFF);
      if (character == 0) {  // an extended key: its scan code comes with the next call
        pending_scan_ = static_cast<std::uint8_t>(*key >> 8);
        return 0;
      }
      return static_cast<char>(character);
    }
    // Tested only once the ring is empty, so keys already queued are still delivered after the
    // input has ended.
    if (links_.input_ended && links_.input_ended()) return '\r';  // as if Enter had been pressed
    if (links_.wait_for_input) links_.wait_for_input();
  }
}

}  // namespace pc
