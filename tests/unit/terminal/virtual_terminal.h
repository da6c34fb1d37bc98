/*
 * Turns a byte stream into a grid of coloured cells that tests can query. Feed runs each byte
 * through Step, a three-state machine whose state outlives the call, so a sequence or UTF-8
 * character may be split between calls. Finished characters go to Put, which stores them at the
 * cursor in the current colours; finished control sequences go to Csi, which moves the cursor,
 * clears cells or changes colours and modes. Problems are collected as text in one fault list and
 * parsing continues.
 */
#pragma once
// A small model of an xterm-like terminal for the tests: it interprets the sequences the
// renderer and the host send (cursor position, clear, SGR colours, the private modes) and
// UTF-8 text, and records which cells were written. Anything it does not know is noted, so a
// test sees stray bytes.
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/host/cp437.h"

namespace terminal_test {

class VirtualTerminal {
 public:
  struct Cell {
    char32_t glyph = U' ';
    int foreground = 39;  // SGR code; 39 and 49 are the terminal's defaults
    int background = 49;
  };

  VirtualTerminal(int columns, int rows)
      : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns * rows)) {}

  void Feed(std::string_view bytes) {
    for (const char ch : bytes) Step(static_cast<unsigned char>(ch));
  }

  // Cells are stored row by row: with 80 columns, column 5 of row 2 is index 165. The indices are
  // zero-based and not checked, so the caller must stay inside the grid.
  const Cell& At(int column, int row) const { return cells_[static_cast<std::size_t>(row * columns_ + column)]; }
  // The row as UTF-8 with trailing blanks removed.
  std::string Row(int row) const {
    std::string line;
    // Byte length up to the last non-blank glyph. It is counted in bytes because a glyph may take
    // several in UTF-8; inner blanks stay, and a blank row gives an empty string.
    std::size_t kept = 0;
    for (int column = 0; column < columns_; ++column) {
      host::AppendUtf8(line, At(column, row).glyph);
      if (At(column, row).glyph != U' ') kept = line.size();
    }
    line.resize(kept);
    return line;
  }

  const std::set<std::pair<int, int>>& Written() const { return written_; }  // (column, row)
  // Forgets only which cells were touched; their contents stay, so a test can see what a later
  // redraw writes.
  void ClearWritten() { written_.clear(); }
  int CursorColumn() const { return column_; }
  int CursorRow() const { return row_; }
  bool CursorVisible() const { return cursor_visible_; }
  bool Autowrap() const { return autowrap_; }
  bool Alternate() const { return alternate_; }
  bool MouseReporting() const { return mouse_1000_ || mouse_1006_; }
  int Clears() const { return clears_; }
  // Faults: an unknown sequence, a position outside the terminal, a glyph written while the
  // cursor already stood on a cell it had written in the last column (autowrap off overwrites).
  const std::vector<std::string>& Faults() const { return faults_; }

 private:
  enum class State { kGround, kEscape, kCsi };

  void Step(unsigned char c) {
    switch (state_) {
      case State::kGround:
        if (c == 0x1B) {
          state_ = State::kEscape;
        } else if (utf8_left_ > 0) {
          // Each continuation byte adds six bits: E2 95 90 gives 0x2, then 0x95, then 0x2550. This
          // branch must precede the ones below, where a byte from 0x80 to 0xBF would count as a
          // control byte.
          code_ = (code_ << 6) | (c & 0x3F);
          if (--utf8_left_ == 0) Put(code_);
        } else if (c >= 0xF0) {
          code_ = c & 0x07, utf8_left_ = 3;
        } else if (c >= 0xE0) {
          code_ = c & 0x0F, utf8_left_ = 2;
        } else if (c >= 0xC0) {
          code_ = c & 0x1F, utf8_left_ = 1;
        } else if (c == '\r') {
          column_ = 0, at_edge_ = false;
        } else if (c == '\n') {
          // Line feed keeps the column, and on the bottom row it does nothing: the model does not
          // scroll.
          if (row_ + 1 < rows_) ++row_;
        } else if (c >= 0x20 && c < 0x7F) {
          Put(c);
        } else {
          faults_.push_back("control byte " + std::to_string(c));
        }
        break;
      case State::kEscape:
        if (c == '[') {
          state_ = State::kCsi;
          params_.clear();
        } else {
          faults_.push_back(std::string("ESC ") + char(c));
          state_ = State::kGround;
        }
        break;
      case State::kCsi:
        if ((c >= '0' && c <= '9') || c == ';' || c == '?') {
          params_.push_back(static_cast<char>(c));
        } else {
          Csi(static_cast<char>(c));
          state_ = State::kGround;
        }
        break;
    }
  }

  std::vector<int> Numbers(std::string_view text) const {
    // Starting with one zero means the result is never empty, so callers may read n[0] unchecked.
    // Omitted numbers become 0: ";5" gives 0 and 5.
    std::vector<int> numbers{0};
    for (const char c : text) {
      if (c == ';')
        numbers.push_back(0);
      else
        numbers.back() = numbers.back() * 10 + (c - '0');
    }
    return numbers;
  }

  void Csi(char final_byte) {
    const bool private_mode = !params_.empty() && params_[0] == '?';
    const std::vector<int> n = Numbers(private_mode ? std::string_view(params_).substr(1) : std::string_view(params_));
    if (private_mode && (final_byte == 'h' || final_byte == 'l')) {
      const bool on = final_byte == 'h';
      for (const int mode : n) {
        if (mode == 25)
          cursor_visible_ = on;
        else if (mode == 7)
          autowrap_ = on;
        else if (mode == 1049)
          alternate_ = on;
        else if (mode == 1000)
          mouse_1000_ = on;
        else if (mode == 1006)
          mouse_1006_ = on;
        else
          faults_.push_back("mode " + std::to_string(mode));
      }
      return;
    }
    if (private_mode) {
      faults_.push_back("CSI ?" + params_ + final_byte);
      return;
    }
    switch (final_byte) {
      case 'H': {
        // Positions arrive one-based, with a missing or zero number meaning 1: "5;10" becomes row
        // 4, column 9.
        const int row = (n.size() > 0 && n[0] > 0 ? n[0] : 1) - 1;
        const int column = (n.size() > 1 && n[1] > 0 ? n[1] : 1) - 1;
        if (row >= rows_ || column >= columns_) faults_.push_back("position outside " + params_);
        // Clamping after the fault is noted keeps later writes by Put inside cells_.
        row_ = std::min(row, rows_ - 1);
        column_ = std::min(column, columns_ - 1);
        at_edge_ = false;
        break;
      }
      case 'C':
        column_ = std::min(column_ + std::max(n[0], 1), columns_ - 1);
        at_edge_ = false;
        break;
      case 'J':
        if (n[0] != 2) faults_.push_back("J " + params_);
        // Cleared cells take the current background, not the default one. The cursor and the
        // written set stay as they are.
        for (Cell& cell : cells_) cell = Cell{U' ', foreground_, background_};
        ++clears_;
        break;
      case 'm':
        // An empty parameter list arrives as a single 0 and so resets both colours.
        for (const int code : n) {
          if (code == 0)
            foreground_ = 39, background_ = 49;
          else if ((code >= 30 && code <= 37) || (code >= 90 && code <= 97))
            foreground_ = code;
          else if ((code >= 40 && code <= 47) || (code >= 100 && code <= 107))
            background_ = code;
          else
            faults_.push_back("SGR " + std::to_string(code));
        }
        break;
      default:
        faults_.push_back(std::string("CSI ") + params_ + final_byte);
    }
  }

  void Put(char32_t glyph) {
    if (at_edge_) faults_.push_back("overwrote the last column of row " + std::to_string(row_));
    cells_[static_cast<std::size_t>(row_ * columns_ + column_)] = Cell{glyph, foreground_, background_};
    written_.insert({column_, row_});
    if (column_ + 1 < columns_)
      ++column_;
    else
      at_edge_ = !autowrap_;
  }

  int columns_, rows_;
  std::vector<Cell> cells_;
  State state_ = State::kGround;
  std::string params_;
  char32_t code_ = 0;
  int utf8_left_ = 0;
  int column_ = 0, row_ = 0;
  // Set when a glyph fills the last column with autowrap off; the next Put then reports a fault
  // but still writes. Carriage return and cursor moves by H or C reset it.
  bool at_edge_ = false;
  int foreground_ = 39, background_ = 49;
  bool cursor_visible_ = true, autowrap_ = true, alternate_ = false, mouse_1000_ = false, mouse_1006_ = false;
  int clears_ = 0;
  std::set<std::pair<int, int>> written_;
  std::vector<std::string> faults_;
};

}  // namespace terminal_test
