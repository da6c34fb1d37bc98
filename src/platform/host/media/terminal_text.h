#pragma once
// The graphics screen's text as the terminal's own characters, for pictures drawn in symbols:
// block symbols cannot show an 8x8 glyph in a cell, but the adapter's text record says which
// strings were drawn where. A character of a run counts only while the framebuffer still shows
// it (its glyph's set pixels in the run's colour, the others not), so a run drawn over, erased
// in the background colour or crossed by the trace drops out by itself.
//
// Laid out on the picture's cells: the characters of one pixel line (every run drawn at the
// same y) go into the cell row that holds their glyphs' middle, or one of the two rows below
// it when a line above took those cells (the status line under the file name at 80x24, the
// second key hint line); a line with no room there stays in the picture as symbols. A
// character takes a cell. The line starts under its first glyph; its words keep their
// distance in pixels where cells are wider than glyphs, their distance in characters where
// cells are narrower. A word that would touch the one before moves right, and a line that
// would pass the picture's right edge is pushed back left, its words one blank apart; only
// what is still wider than the picture is abridged from the right. From its first character
// to its last the line is text: blanks in its background between the words.
#include <cstdint>
#include <span>
#include <vector>

#include "platform/machine/graphics_adapter.h"

namespace host {

// A cell's text: a character of code page 437 in colour indexes of the mode's palette.
struct TextCell {
  bool text = false;  // false: the cell shows the picture
  std::uint8_t code = 0;
  std::uint8_t colour = 0;
  std::uint8_t background = 0;
  bool operator==(const TextCell&) const = default;
};

class TerminalText {
 public:
  // Finds what the frame still shows of `record` and lays it out on a picture of `columns` x
  // `rows` cells over the whole frame.
  void Update(const pc::FrameView& frame, const pc::TextRecord& record, int columns, int rows);

  // Row after row, columns x rows.
  const std::vector<TextCell>& Cells() const { return cells_; }
  // `pixels` (the frame's, width x height) without the text that is laid out: its glyphs' set
  // pixels in their background, so that the symbols beside the text show no bits of it.
  void EraseFrom(std::span<std::uint8_t> pixels, int width) const;

 private:
  // A character of a run that the frame still shows.
  struct Shown {
    int x = 0, y = 0;  // its box's top-left pixel
    std::uint8_t code = 0, colour = 0, background = 0;
    int run = 0, index = 0;  // where it is in the record
  };
  struct Word {
    int first = 0, count = 0;  // its characters in shown_
    int placed = 0;            // how many of them the line has room for
    int start = 0;             // its first cell
  };

  void FindShown(const pc::FrameView& frame, const pc::TextRecord& record);
  void PlaceLine(std::span<Word> words, int centre_row_px, int frame_height);
  static void SpreadWords(std::span<Word> words, int columns);

  int columns_ = 0, rows_ = 0;
  const pc::FontGlyphs* font_ = nullptr;
  std::vector<Shown> shown_;
  std::vector<Shown> erased_;  // the characters of the lines laid out
  std::vector<TextCell> cells_;
  std::vector<std::uint8_t> taken_;  // 1 for each cell a line's span holds
};

}  // namespace host
