#pragma once
// The run time's console: a text window on the screen with a cursor and a text attribute, line
// output that wraps and scrolls inside the window, and the keyboard (key pressed, read key).
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/machine/bios.h"
#include "platform/machine/memory.h"

namespace pc {

// What the console needs of the machine around it.
struct ConsoleLinks {
  std::function<void()> safe_point;                       // poll input, let time pass
  std::function<void()> check_io;                         // raises a text-file error still pending
  std::function<void()> wait_for_input;                   // block briefly until input may have come
  std::function<bool()> input_ended;                      // no key can come any more (a pipe at its end)
  std::function<void(std::string_view)> standard_output;  // the DOS standard output handle
  std::function<void(std::string_view)> plain_line;       // a screen line as text, when there is no terminal
  std::function<void(std::uint16_t hz, std::uint32_t ms)> beep;
  std::function<bool()> in_graphics;  // the adapter shows a graphics mode, not the text screen
};

class Console {
 public:
  Console(Memory& memory, Bios& bios, ConsoleLinks links);

  // The text window, screen cells counted from 0, both corners inside the window.
  void SetWindow(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom);
  std::uint8_t WindowLeft() const { return left_; }
  std::uint8_t WindowTop() const { return top_; }
  std::uint8_t WindowRight() const { return right_; }
  std::uint8_t WindowBottom() const { return bottom_; }

  std::uint8_t TextAttribute() const { return attribute_; }
  void SetTextAttribute(std::uint8_t attribute) { attribute_ = attribute; }
  // On a CGA the direct video writes wait for a retrace before each cell (their own business).
  bool SnowAvoidance() const { return check_snow_; }
  void SetSnowAvoidance(bool on) { check_snow_ = on; }
  void SetBreakCheck(bool on) { check_break_ = on; }  // Ctrl-Break is an ordinary key when off

  // Cursor within the window, counted from 1.
  void GotoXY(int column, int row);
  int WhereX() const;
  int WhereY() const;

  void Write(std::string_view text);
  void WriteLine(std::string_view text = {}) {
    Write(text);
    Write("\r\n");
  }
  void ClearScreen();  // the window, in the text attribute; cursor to its top left
  void ClearToLineEnd();

  // Console text output goes to the screen, or to the DOS standard output handle, which a shell
  // redirection can point at a file.
  void AttachToStandardHandles(bool on);
  bool AttachedToStandardHandles() const { return to_standard_handles_; }
  // At the program's end: a line left without its line end still reaches the plain-text copy,
  // unless the cursor was moved away from it (then it was drawing, see plain_line_).
  void FinishPlainLine();
  // Text written while the adapter showed graphics went to a text screen nobody saw, and the
  // mode change back to text cleared it: a fatal message written then (a disk error during the
  // load) was never read. The console keeps those lines; this writes them on the text screen
  // from the cursor (once), for the end of the program, where the screen is kept for reading.
  // They reach no plain-text copy again: that copy had them when they were written.
  void ShowLinesWrittenInGraphics();

  bool KeyPressed();
  char ReadKey();  // an extended key gives 0, then its scan code on the next call

  void Sound(std::uint16_t hz, std::uint32_t ms) {
    if (links_.beep) links_.beep(hz, ms);
  }

 private:
  void PutCell(std::uint8_t column, std::uint8_t row, std::uint8_t character);
  // The cells of `text` from the cursor, with wrap and scroll; the plain copy gets the text
  // when `plain_copy` is set.
  void PutText(std::string_view text, bool plain_copy);
  void ScrollUp();
  void FlushPlainLine();
  bool PlainLineLeftBehind() const;  // the cursor is no longer where the open line goes on

  Memory& memory_;
  Bios& bios_;
  ConsoleLinks links_;
  std::uint8_t left_ = 0, top_ = 0, right_ = 79, bottom_ = 24;
  std::uint8_t attribute_ = 0x07;
  bool check_snow_ = false;
  bool check_break_ = true;
  bool to_standard_handles_ = false;
  std::optional<std::uint8_t> pending_scan_;
  // The plain-text copy of the console's lines (without a terminal, the lines a script sees).
  // A line is what the console writes up to a line feed; text the cursor leaves behind by
  // being moved elsewhere (a frame corner, a label drawn at a position) is drawing, not a
  // line, and is dropped, so the lines never carry fragments of the screen's drawing.
  std::string plain_line_;
  bool plain_line_open_ = false;
  std::uint8_t plain_column_ = 0;  // where the open line goes on
  std::uint8_t plain_row_ = 0;
  bool plain_line_in_graphics_ = false;  // some of the open line was written under graphics
  std::string lines_in_graphics_;        // the lines so written, each with its line end
};

}  // namespace pc
