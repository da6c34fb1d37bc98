/*
 * Diffs successive snapshots of the text screen against a model of what the terminal shows and
 * emits escape sequences for the difference. CaptureTextScreen takes the snapshot from the
 * machine, and Frame picks the visible rows, walks their cells and appends moves, colours and
 * glyphs to one string. Frame and its helpers share the pen position, the colours last sent and
 * the shown cells, so the bytes of each frame have to reach the terminal complete and in order, or
 * the next difference is wrong. Resize, SetCentred and SetBackdrop drop that model through
 * Invalidate, which makes the next frame start from a cleared terminal. PlainScreenLines and
 * LocaleIsUtf8 keep no state and work without a renderer.
 */
#include "platform/host/terminal/screen_renderer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/host/cp437.h"
#include "platform/machine/machine.h"

namespace host {

namespace {

// PC colour order (blue 1, green 2, red 4) to ANSI order (red 1, green 2, blue 4).
constexpr int AnsiColour(int pc_colour) { return ((pc_colour & 1) << 2) | (pc_colour & 2) | ((pc_colour & 4) >> 2); }

bool IsBlank(std::uint8_t character) { return character == ' ' || character == 0; }

// A row as a clear screen leaves it: blanks in the normal attribute (or in black on black).
bool RowIsClear(const std::uint8_t* row_cells) {
  for (int column = 0; column < kTextColumns; ++column) {
    const std::uint8_t attribute = row_cells[column * 2 + 1];
    if (!IsBlank(row_cells[column * 2]) || (attribute != 0x07 && attribute != 0x00)) return false;
  }
  return true;
}

// Lowercases the name and drops '-' and '_', so "en_US.UTF-8" becomes "enus.utf8" and spellings
// such as "utf8" and "UTF-8" both match.
bool NamesUtf8(const char* locale) {
  std::string text;
  for (const char* c = locale; *c; ++c) {
    if (*c == '-' || *c == '_') continue;
    text.push_back(static_cast<char>(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c));
  }
  return text.find("utf8") != std::string::npos;
}

void AppendNumber(std::string& out, int value) {
  char buffer[16];
  const int length = std::snprintf(buffer, sizeof buffer, "%d", value);
  out.append(buffer, static_cast<std::size_t>(length));
}

}  // namespace

TextScreen CaptureTextScreen(pc::Machine& machine) {
  TextScreen screen;
  // A real-mode segment counts units of 16 bytes: B800h becomes the linear address B8000h.
  const std::uint64_t base = std::uint64_t{machine.bios().TextSegment()} * 16;
  machine.memory().CopyOut(base, screen.cells);
  std::uint8_t column, row;
  machine.bios().GetCursorPosition(column, row);
  screen.cursor_column = column;
  screen.cursor_row = row;
  screen.cursor_visible = (machine.bios().CursorShape() & pc::kCursorHidden) == 0;
  return screen;
}

int SgrForeground(std::uint8_t attribute) { return ((attribute & 0x08) ? 90 : 30) + AnsiColour(attribute & 0x07); }

int SgrBackground(std::uint8_t attribute) {
  return ((attribute & 0x80) ? 100 : 40) + AnsiColour((attribute >> 4) & 0x07);
}

// Attribute 1Eh gives "ESC [ 93;44 m": the low nibble is bright plus PC colour 6, which swaps to 3
// (90 + 3), and background 1 swaps to 4 (40 + 4).
std::string SgrForAttribute(std::uint8_t attribute) {
  std::string out = "\x1b[";
  AppendNumber(out, SgrForeground(attribute));
  out.push_back(';');
  AppendNumber(out, SgrBackground(attribute));
  out.push_back('m');
  return out;
}

ScreenOrigin PlaceScreen(int columns, int rows, bool centred) {
  if (!centred) return {};
  // A 120x40 terminal gives column 20 and row 7; the odd row left over goes below the screen. The
  // max keeps a smaller terminal at 0 instead of a negative origin.
  return {std::max(columns - kTextColumns, 0) / 2, std::max(rows - kTextRows, 0) / 2};
}

int WindowTop(int terminal_rows, int cursor_row, bool cursor_visible, int last_changed_row) {
  if (terminal_rows >= kTextRows) return 0;
  const int bottom = cursor_visible ? std::max(cursor_row, last_changed_row) : last_changed_row;
  // With 10 terminal rows and bottom row 20 the window starts at 11; it can start no lower than
  // 15, where row 24 is its last. A bottom of -1 (nothing changed, cursor hidden) clamps to 0.
  int top = std::clamp(bottom - terminal_rows + 1, 0, kTextRows - terminal_rows);
  if (cursor_visible && cursor_row >= 0 && cursor_row < top) top = cursor_row;
  return top;
}

bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* locale : {lc_all, lc_ctype, lang}) {
    // The first name that is set decides, even when it is not UTF-8: LC_ALL=C wins over
    // LANG=en_US.UTF-8.
    if (locale && *locale) return NamesUtf8(locale);
  }
  return false;
}

std::string PlainScreenLines(const TextScreen& screen, bool utf8, std::string_view line_end, int first_row) {
  std::string out;
  // The clamp keeps the reads inside the cell array when the cursor stands outside the 25 rows.
  const int last_row = std::clamp(screen.cursor_row, 0, kTextRows - 1);
  for (int row = std::max(first_row, 0); row <= last_row; ++row) {
    int length = kTextColumns;
    while (length > 0 && IsBlank(screen.Character(length - 1, row))) --length;
    // Only the cursor row is dropped when blank; blank rows above it still give an empty line, so
    // the spacing stays.
    if (row == last_row && length == 0) break;
    for (int column = 0; column < length; ++column) {
      const std::uint8_t c = screen.Character(column, row);
      if (utf8)
        AppendUtf8(out, Cp437ToUnicode(c));
      else
        out.push_back(Cp437ToAscii(c));
    }
    out += line_end;
  }
  return out;
}

// Encodes all 256 characters once, so that painting a cell only copies bytes. A UTF-8 sequence has
// at most four bytes, which is the room each table entry has.
ScreenRenderer::ScreenRenderer(bool utf8) : utf8_(utf8) {
  for (int code = 0; code < 256; ++code) {
    std::string glyph;
    if (utf8_)
      AppendUtf8(glyph, Cp437ToUnicode(static_cast<std::uint8_t>(code)));
    else
      glyph.push_back(Cp437ToAscii(static_cast<std::uint8_t>(code)));
    std::memcpy(glyphs_[code].data(), glyph.data(), glyph.size());
    glyph_lengths_[code] = static_cast<std::uint8_t>(glyph.size());
  }
  Resize(kTextColumns, 24);
}

// Recomputes everything that depends on the size and invalidates even when the size is the same;
// SetCentred relies on that to move the origin and repaint.
void ScreenRenderer::Resize(int columns, int rows) {
  if (columns <= 0 || rows <= 0) {
    columns = kTextColumns;
    rows = 24;
  }
  columns_ = columns;
  rows_ = rows;
  visible_columns_ = std::min(columns, kTextColumns);
  visible_rows_ = std::min(rows, kTextRows);
  origin_ = PlaceScreen(columns, rows, centred_);
  // Has to come last: it sizes shown_ from the visible columns and rows set above.
  Invalidate();
}

void ScreenRenderer::SetCentred(bool centred) {
  centred_ = centred;
  Resize(columns_, rows_);
}

void ScreenRenderer::SetBackdrop(PaneGrid backdrop) {
  backdrop_ = std::move(backdrop);
  Invalidate();
}

bool ScreenRenderer::Covered(int terminal_column, int terminal_row) const {
  return terminal_column >= origin_.column && terminal_column < origin_.column + visible_columns_ &&
         terminal_row >= origin_.row && terminal_row < origin_.row + visible_rows_;
}

const PaneCell* ScreenRenderer::OriginalCell(const TextScreen& screen, int column, int row) const {
  // The row counts the emulated screen's 25 rows, not those of the window, so in a small terminal
  // it can lie past the backdrop's end.
  if (!BackdropFits() || !backdrop_.Contains(origin_.column + column, origin_.row + row)) return nullptr;
  const PaneCell& cell = backdrop_.At(origin_.column + column, origin_.row + row);
  // Wide characters and their second halves are never reused: one emulated cell stands for exactly
  // one terminal column.
  if (cell.width != 1 || cell.character != screen.Character(column, row) ||
      cell.attribute != screen.Attribute(column, row))
    return nullptr;
  return &cell;
}

// Runs right after the clear, so default blanks need no bytes. A position is sent only where
// skipped cells break the run, and a wide character that is cut becomes one space in its own
// colours.
void ScreenRenderer::PaintSurround(std::string& out) {
  original_sgr_ = "\x1b[0m";  // as the clear before it left the pen
  for (int row = 0; row < backdrop_.rows; ++row) {
    int pen = -1;  // where the terminal's cursor stands in this row
    for (int column = 0; column < backdrop_.columns; ++column) {
      const PaneCell& cell = backdrop_.At(column, row);
      if (Covered(column, row) || cell.width == 0 || cell.DefaultBlank()) continue;
      // Half of a wide character under the screen (or past the edge) would take the rest along.
      const bool cut = cell.width == 2 && (column + 1 >= columns_ || Covered(column + 1, row));
      if (pen != column) {
        out += "\x1b[";
        AppendNumber(out, row + 1);
        out.push_back(';');
        AppendNumber(out, column + 1);
        out.push_back('H');
      }
      if (original_sgr_ != cell.sgr) out += cell.sgr;
      original_sgr_ = cell.sgr;
      out += cut ? std::string(" ") : cell.glyph;
      pen = column + (cut ? 1 : cell.width);
    }
  }
  // The local pen counted terminal columns while the members count from the screen's origin, so
  // the position is given up and the next MoveTo sends an absolute one.
  pen_row_ = pen_column_ = -1;
  sgr_attribute_ = kSgrAfterOriginal;
}

void ScreenRenderer::Invalidate() {
  repaint_ = true;
  // A real cell uses only the low 17 bits, so the unknown value equals none of them and every
  // visible cell is sent again.
  shown_.assign(static_cast<std::size_t>(visible_columns_ * visible_rows_), kUnknownCell);
  pen_row_ = pen_column_ = -1;
  sgr_attribute_ = -1;
  cursor_shown_ = -1;
}

// From column 10 to 14 of the same row this sends "ESC [ 4 C", to column 11 just "ESC [ C". Other
// moves are absolute and 1-based: row 0, column 0 with the origin at column 20, row 7 is "ESC [
// 8;21 H". An unknown pen (-1) matches no row and so takes the absolute form.
void ScreenRenderer::MoveTo(std::string& out, int row, int column) {
  if (row == pen_row_ && column == pen_column_) return;
  out += "\x1b[";
  if (row == pen_row_ && pen_column_ >= 0 && column > pen_column_) {
    // Along the row: "ESC [ n C" is shorter than a position.
    if (column - pen_column_ > 1) AppendNumber(out, column - pen_column_);
    out.push_back('C');
  } else {
    AppendNumber(out, origin_.row + row + 1);
    out.push_back(';');
    AppendNumber(out, origin_.column + column + 1);
    out.push_back('H');
  }
  pen_row_ = row;
  pen_column_ = column;
}

void ScreenRenderer::SetAttribute(std::string& out, std::uint8_t attribute) {
  if (sgr_attribute_ == attribute) return;
  if (sgr_attribute_ < 0) {
    if (sgr_attribute_ == kSgrAfterOriginal) out += "\x1b[0m";  // no underline or italics of its
    out += SgrForAttribute(attribute);
  } else {
    // The terminal's colours are known: only the one that changes is sent.
    const auto known = static_cast<std::uint8_t>(sgr_attribute_);
    // Going from 07h to 17h sends only "ESC [ 44 m". Different attributes differ in at least one
    // of the two codes, so the list is never empty; an empty one would reset the colours.
    const bool foreground = SgrForeground(known) != SgrForeground(attribute);
    const bool background = SgrBackground(known) != SgrBackground(attribute);
    out += "\x1b[";
    if (foreground) AppendNumber(out, SgrForeground(attribute));
    if (foreground && background) out.push_back(';');
    if (background) AppendNumber(out, SgrBackground(attribute));
    out.push_back('m');
  }
  sgr_attribute_ = attribute;
}

void ScreenRenderer::AppendGlyph(std::string& out, std::uint8_t character) const {
  out.append(glyphs_[character].data(), glyph_lengths_[character]);
}

std::string ScreenRenderer::Frame(const TextScreen& screen) {
  // The lowest row the program changed since the frame before (and did not just clear) decides
  // the window of a small terminal; a frame without such a change keeps the row found last.
  for (int row = kTextRows - 1; row >= 0; --row) {
    const auto from = previous_.begin() + row * kTextColumns * 2;
    const auto now = screen.cells.begin() + row * kTextColumns * 2;
    // previous_ starts as zeros, so in the first frame every row that is not clear counts as
    // changed.
    if (!std::equal(from, from + kTextColumns * 2, now) && !RowIsClear(&*now)) {
      last_changed_row_ = row;
      break;
    }
  }
  previous_ = screen.cells;
  window_top_ = WindowTop(rows_, screen.cursor_row, screen.cursor_visible, last_changed_row_);

  std::string out;
  if (repaint_) {
    // The colours are reset before the erase because many terminals fill erased cells with the
    // current background.
    out += "\x1b[0m\x1b[H\x1b[2J";
    // The clear leaves the cursor at the terminal's top left: the screen's, unless it is centred.
    pen_row_ = pen_column_ = origin_.row == 0 && origin_.column == 0 ? 0 : -1;
    repaint_ = false;
    if (BackdropFits()) PaintSurround(out);
  }
  for (int terminal_row = 0; terminal_row < visible_rows_; ++terminal_row) {
    const int row = window_top_ + terminal_row;
    for (int column = 0; column < visible_columns_; ++column) {
      const std::uint8_t character = screen.Character(column, row);
      const std::uint8_t attribute = screen.Attribute(column, row);
      const PaneCell* original = OriginalCell(screen, column, row);
      // 'A' in attribute 1Fh packs to 1F41h, or 11F41h when drawn from the backdrop. The extra bit
      // makes a cell repaint when only the way it is drawn changes, as can happen when the window
      // moves.
      const std::uint32_t cell = character | (std::uint32_t{attribute} << 8) | (original ? kOriginalCell : 0);
      // Indexed by terminal row, not emulated row: after the window moves, each cell is compared
      // with what really stands at that place.
      std::uint32_t& shown = shown_[static_cast<std::size_t>(terminal_row * visible_columns_ + column)];
      if (shown == cell) continue;
      shown = cell;
      MoveTo(out, terminal_row, column);
      if (original) {
        // original_sgr_ describes the pen only while the last cell drawn came from the backdrop;
        // after a normal cell the sequence is sent again even if it is the same.
        if (sgr_attribute_ != kSgrAfterOriginal || original_sgr_ != original->sgr) out += original->sgr;
        original_sgr_ = original->sgr;
        out += original->glyph;
        // Makes the next normal cell reset the pen first, so that extras such as underline do not
        // carry over.
        sgr_attribute_ = kSgrAfterOriginal;
      } else {
        SetAttribute(out, attribute);
        AppendGlyph(out, character);
      }
      // With autowrap off the terminal's cursor stays in its last column.
      if (origin_.column + column + 1 < columns_)
        ++pen_column_;
      else
        pen_row_ = pen_column_ = -1;
    }
  }

  // The cursor is placed after the cells because painting them moves it. It is hidden when its
  // cell lies outside the visible part, for example at column 70 of a 60-column terminal.
  const int cursor_terminal_row = screen.cursor_row - window_top_;
  const bool cursor_on = screen.cursor_visible && cursor_terminal_row >= 0 && cursor_terminal_row < visible_rows_ &&
                         screen.cursor_column >= 0 && screen.cursor_column < visible_columns_;
  if (cursor_on) {
    MoveTo(out, cursor_terminal_row, screen.cursor_column);
    if (cursor_shown_ != 1) out += "\x1b[?25h";
    cursor_shown_ = 1;
  } else {
    if (cursor_shown_ != 0) out += "\x1b[?25l";
    cursor_shown_ = 0;
  }
  return out;
}

}  // namespace host
