#pragma once
// Turns the emulated 80x25 text screen into the bytes a terminal needs to show it: only the
// cells that differ from what the terminal shows, the attribute as SGR colours, the CP437
// glyphs in UTF-8 (or ASCII look-alikes), and the cursor. Pure: no terminal is touched here.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/terminal/pane_text.h"

namespace pc {
class Machine;
}

namespace host {

inline constexpr int kTextColumns = 80;
inline constexpr int kTextRows = 25;

// One state of the emulated text screen: the cells as video memory holds them (character,
// then attribute) and the BIOS cursor.
struct TextScreen {
  std::array<std::uint8_t, kTextColumns * kTextRows * 2> cells{};
  int cursor_column = 0;
  int cursor_row = 0;
  bool cursor_visible = true;

  std::uint8_t Character(int column, int row) const { return cells[(row * kTextColumns + column) * 2]; }
  std::uint8_t Attribute(int column, int row) const { return cells[(row * kTextColumns + column) * 2 + 1]; }
  void SetCell(int column, int row, std::uint8_t character, std::uint8_t attribute) {
    cells[(row * kTextColumns + column) * 2] = character;
    cells[(row * kTextColumns + column) * 2 + 1] = attribute;
  }
};

// Reads the text screen (B800h, or B000h in mode 7, as the BIOS says), the cursor position of
// page 0 and the cursor shape (bit 5 of the start line hides it).
TextScreen CaptureTextScreen(pc::Machine& machine);

// SGR colour codes of an attribute byte. The PC numbers its colours blue=1, green=2, red=4;
// ANSI numbers them red=1, green=2, blue=4, so bits 0 and 2 swap. Bit 3 is the bright
// foreground (90-97), bit 7 the bright background (100-107; taken as bright, not as blink).
int SgrForeground(std::uint8_t attribute);
int SgrBackground(std::uint8_t attribute);
// "ESC [ fg ; bg m": both colours every time, so no terminal default shows through.
std::string SgrForAttribute(std::uint8_t attribute);

// Where the emulated screen's top-left cell stands in a terminal of `columns` x `rows`: at its
// top left, or in its middle when `centred` (a screen shown over what the terminal shows). On
// an axis where the terminal is not larger than the screen, at its start.
struct ScreenOrigin {
  int column = 0;
  int row = 0;
};
ScreenOrigin PlaceScreen(int columns, int rows, bool centred);

// Which row of the emulated screen shows in the terminal's top row. A terminal of 25 rows or
// more shows the screen from its top. A smaller one shows a window of its own height whose
// bottom row is the lower of the (visible) cursor row and the lowest row changed last, kept
// inside the screen; a visible cursor above that window pulls the window up to it, so the
// cursor is always shown. `last_changed_row` is -1 before anything changed. The renderer counts
// as changed the rows that differ from the frame before and are not merely cleared (blanks in
// attribute 07h or 00h), so "clear the screen, write at the top" shows the top.
int WindowTop(int terminal_rows, int cursor_row, bool cursor_visible, int last_changed_row);

// True when the locale the environment names (LC_ALL, else LC_CTYPE, else LANG; null or empty
// ones are skipped) uses UTF-8.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

// The screen from row `first_row` (its top by default) down to the cursor row as plain lines
// ending in `line_end`, trailing blanks removed; the cursor row is left out when it is blank.
// For the terminal's normal screen when the live screen goes away, so what stood there stays
// readable.
std::string PlainScreenLines(const TextScreen& screen,
                             bool utf8,
                             std::string_view line_end = "\r\n",
                             int first_row = 0);

class ScreenRenderer {
 public:
  explicit ScreenRenderer(bool utf8);

  // The terminal's size in cells; anything but the current size repaints everything next.
  // Zero or negative sizes count as 80x24.
  void Resize(int columns, int rows);
  int Columns() const { return columns_; }
  int Rows() const { return rows_; }
  // The terminal's content is unknown (a new screen, a resize, a continue after a stop): the
  // next frame clears it and paints every cell.
  void Invalidate();
  // The screen in the middle of a larger terminal from now on (see PlaceScreen).
  void SetCentred(bool centred);
  ScreenOrigin Origin() const { return origin_; }
  // What the terminal showed before the program, at the size it had then. While the terminal
  // keeps that size, every repaint draws its cells around the emulated screen again, and a
  // cell of the emulated screen that is still the PC cell taken from it (at the same place) is
  // drawn as the terminal drew it: its own glyph and colours, the default colours included.
  void SetBackdrop(PaneGrid backdrop);

  // The bytes that turn what the terminal shows into `screen`; empty when nothing changed.
  // Cells are sent where they differ from what was sent before, with a cursor move only where
  // a run of changed cells starts (along the row when it can) and an SGR only where the
  // attribute changes (only the colour that changes, once the terminal's are known).
  std::string Frame(const TextScreen& screen);

  int WindowTopRow() const { return window_top_; }

 private:
  static constexpr std::uint32_t kUnknownCell = 0xFFFFFFFFu;

  static constexpr std::uint32_t kOriginalCell = 1u << 16;  // drawn as the backdrop has it
  static constexpr int kSgrAfterOriginal = -2;              // the pen has the backdrop's extras

  // Rows and columns counted on the emulated screen's part of the terminal.
  void MoveTo(std::string& out, int row, int column);
  void SetAttribute(std::string& out, std::uint8_t attribute);
  bool BackdropFits() const { return backdrop_.columns == columns_ && backdrop_.rows == rows_; }
  bool Covered(int terminal_column, int terminal_row) const;  // by the emulated screen
  // The backdrop's cell under emulated cell (column, row) when the cell is still what was
  // taken from it; null otherwise.
  const PaneCell* OriginalCell(const TextScreen& screen, int column, int row) const;
  void PaintSurround(std::string& out);
  void AppendGlyph(std::string& out, std::uint8_t character) const;

  bool utf8_;
  int columns_ = kTextColumns;
  int rows_ = 24;
  int visible_columns_ = kTextColumns;
  int visible_rows_ = 24;
  bool centred_ = false;
  ScreenOrigin origin_;
  PaneGrid backdrop_;
  bool repaint_ = true;
  // What the terminal shows of the emulated screen, by row and column of its part of the
  // terminal (character | attribute << 8, and kOriginalCell).
  std::vector<std::uint32_t> shown_;
  // The emulated screen of the frame before, to find the rows the program changed.
  std::array<std::uint8_t, kTextColumns * kTextRows * 2> previous_{};
  int last_changed_row_ = -1;
  int window_top_ = 0;
  // The terminal's own state as far as it is known: cursor (-1: unknown), SGR (-1: unknown,
  // kSgrAfterOriginal), cursor shown (-1: unknown, 0, 1).
  int pen_row_ = -1;
  int pen_column_ = -1;
  int sgr_attribute_ = -1;
  std::string original_sgr_;  // the backdrop's SGR sent last, while sgr_attribute_ says so
  int cursor_shown_ = -1;
  std::array<std::array<char, 4>, 256> glyphs_{};
  std::array<std::uint8_t, 256> glyph_lengths_{};
};

}  // namespace host
