#pragma once
// The graphics screen drawn in the terminal itself, through libchafa: as an image where the
// terminal shows images (sixel, kitty's protocol, iTerm2's), elsewhere as coloured text cells
// (block symbols) scaled to the terminal. The picture fills the terminal with the mode's aspect
// kept and is laid out again when the terminal's size changes.
//
// Frames go out at most 15 a second as images and 20 as symbols, and only when rows changed:
// the foreground draws in bursts of 50 ms, so 20 a second shows each burst; a whole image costs
// its encoding each time, so images come at 15 a second, which keeps the sweep moving.
// Writes do not block: a frame still going out when the next one is due makes that one wait
// (it is dropped; the one after shows the newer picture), so a slow link never falls behind the
// sound. As symbols, only the cells that changed are written.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/host/graphics/graphics_presenter.h"
#include "platform/host/media/terminal_text.h"
#include "platform/machine/machine_settings.h"

namespace host {

using pc::TerminalGraphicsMode;  // detected (kAuto) or forced by graphics=terminal:...

// The protocol a terminal offers, from what its environment says (libchafa's terminal data
// base: TERM, TERM_PROGRAM, ...) and, when it answered, from its answers to the queries
// (`kTerminalQueries`): a kitty graphics query and the primary device attributes. Answers win:
// kitty's "OK", then a device attribute 4 (sixel); without answers the environment decides.
TerminalGraphicsMode DetectTerminalGraphics(const std::vector<std::string>& environment,
                                            std::string_view answers,
                                            bool answered);
// A kitty graphics query of one pixel (a terminal that has the protocol answers "OK", others
// ignore it), the largest sixel image the terminal takes (xterm drops a larger one whole), then
// the primary device attributes, which every terminal answers; its answer ends the wait.
inline constexpr std::string_view kTerminalQueries = "\x1b_Gi=31,s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\\x1b[?2;1;0S\x1b[c";
// The answer to the device attributes has arrived ("CSI ? ... c").
bool DeviceAttributesAnswered(std::string_view answers);
// The largest sixel image the terminal takes, from its answer "CSI ? 2 ; 0 ; width ; height S";
// false when it gave none.
bool SixelGeometryAnswered(std::string_view answers, int* width_px, int* height_px);

struct TerminalCellSize {
  int columns = 80;
  int rows = 24;
  int cell_width_px = 0;  // 0: the terminal does not say
  int cell_height_px = 0;
  int max_image_width_px = 0;  // the largest image the terminal takes; 0: no limit known
  int max_image_height_px = 0;
};

// Where the picture goes, in cells, and its size in pixels when drawn as an image.
struct TerminalLayout {
  Placement cells;
  int image_width_px = 0;
  int image_height_px = 0;
  int cell_width_px = 0;
  int cell_height_px = 0;
};
TerminalLayout LayOutInTerminal(const pc::FrameView& frame, const TerminalCellSize& size, bool image);

class TerminalGraphics : public GraphicsPresenter {
 public:
  struct Options {
    TerminalGraphicsMode mode = TerminalGraphicsMode::kAuto;
    std::vector<std::string> environment;  // NAME=value, for the terminal data base
    bool utf8 = true;                      // block symbols; else ASCII ones
    bool truecolor = false;                // COLORTERM says 24-bit colour
    bool sixteen_colours = false;          // TERM=linux: the console's 16 colours only
    bool text = true;                      // as symbols: the screen's text as characters
  };

  // Draws on the terminal at `tty_fd` (the host's, already in raw mode; this presenter writes
  // through a descriptor of its own that does not block). With mode kAuto the terminal is
  // asked (kTerminalQueries) and its answers are awaited up to `answer_wait`.
  static std::unique_ptr<TerminalGraphics> Create(int tty_fd,
                                                  const Options& options,
                                                  std::chrono::milliseconds answer_wait);
  ~TerminalGraphics() override;
  TerminalGraphics(const TerminalGraphics&) = delete;
  TerminalGraphics& operator=(const TerminalGraphics&) = delete;

  void Poll(pc::ScanCodeInput& keyboard, pc::GraphicsAdapter& adapter) override;
  bool CoversTerminal() const override { return showing_; }
  void SuspendForChild() override;
  void ResumeAfterChild() override;
  void Finish() override;

  TerminalGraphicsMode Mode() const { return mode_; }
  // Bytes that put the terminal back from anything this presenter may have left behind (a
  // frame cut off mid-way, images). The host's restore writes them first.
  std::string RestoreBytes() const override;

  // What went out, for the figures.
  std::uint64_t BytesWritten() const { return bytes_written_; }
  std::uint64_t FramesWritten() const { return frames_written_; }
  std::uint64_t FramesDropped() const { return frames_dropped_; }

  // Draws `adapter` now as this presenter would (a frame is due), without pacing: for tests.
  std::string RenderForTest(pc::GraphicsAdapter& adapter, const TerminalCellSize& size);

 private:
  TerminalGraphics(int out_fd, TerminalGraphicsMode mode, const Options& options, int max_width_px, int max_height_px);
  struct Chafa;

  bool Image() const { return mode_ != TerminalGraphicsMode::kSymbols; }
  TerminalCellSize QuerySize() const;
  void Relayout(const pc::FrameView& frame, const TerminalCellSize& size);
  using Palette = std::array<std::uint32_t, 16>;
  // The mode's pixels [x0, x1) x [y0, y1) that a raster pixel stands for.
  struct Block {
    int x0, x1, y0, y1;
  };
  // As symbols: what each cell shows (character, foreground, background), to write only the
  // cells that change.
  struct Cell {
    std::uint32_t symbol = 0;
    std::int32_t fg = -2;
    std::int32_t bg = -2;
    bool operator==(const Cell&) const = default;
  };
  // Where the terminal's cursor is and its colours, while a frame of cells is written.
  struct Pen {
    int row = -1, column = -1;
    std::int32_t fg = -3, bg = -3;  // kUnknownColour
  };

  // The frame's rows [first, last] that changed made again in the raster (as symbols, the
  // text layer first).
  void ConvertFrame(const pc::FrameView& frame, const pc::TextRecord& text, int first, int last);
  void ConvertRows(const pc::FrameView& frame, int first, int last);
  void NoteChangedPieces(const pc::FrameView& frame, int first, int last, int& top, int& bottom);
  void RemakeRaster(const Palette& palette, int changed_top, int changed_bottom);
  std::uint32_t MeanColour(const Palette& palette, const Block& block) const;
  std::uint32_t RarestColour(const Palette& palette, const Block& block) const;
  bool Dithered(const Block& block) const;  // most of its neighbouring pixels differ
  void MarkCell(int column, int row);
  // As symbols: lays out the frame's text and keeps the frame without it in without_text_.
  void UpdateText(const pc::FrameView& frame, const pc::TextRecord& record);
  void FitCells(int y, const ChangedRange& columns, std::vector<Cell>& fitted, std::vector<std::uint8_t>& changed);
  void FitRun(int y, int first, int end, std::vector<Cell>& fitted);  // cells [first, end) of row y
  const std::uint8_t* CellPixels(int row, int column) const;          // its raster pixels' first row
  const std::string& CellKey(int row, int column);                    // its raster pixels, as a key of fits_
  // A colour of a few pixels that libchafa's fit of the cell dropped is shown by a block symbol.
  void KeepMinorColour(int row, int column, Cell& cell);
  std::int32_t TerminalColour(std::uint32_t rgb);  // the terminal's colour for an RGB, as libchafa picks it
  Cell TextCellShown(const TextCell& text);
  void AppendCell(std::string& out, int row, int column, const Cell& cell, Pen& pen) const;
  std::string RenderFrame();
  std::string SixelBands();   // the changed cells as sixel images, a run of cell rows each
  std::string SymbolCells();  // writes the cells that changed since the last frame
  bool Flush();               // writes what waits; true when nothing waits any more
  void Drain();               // waits (bounded) until what waits is out
  void Leave();               // takes the picture away
  void Send(std::string bytes);

  int out_fd_ = -1;
  TerminalGraphicsMode mode_;
  Options options_;
  int max_image_width_px_ = 0, max_image_height_px_ = 0;  // as the terminal answered; 0: unknown
  std::unique_ptr<Chafa> chafa_;
  bool showing_ = false;
  bool finished_ = false;
  bool suspended_ = false;
  TerminalCellSize size_{};
  bool have_size_ = false;
  int frame_width_ = 0, frame_height_ = 0;
  TerminalLayout layout_{};
  // The picture is kept at the size it is shown in (a raster of whole cells: the image's
  // pixels, or 8x8 a cell for symbols), and only the raster pixels whose block of the mode's
  // pixels changed are made again. Each raster pixel stands for the mode's pixels
  // [x0, x1) x [y0, y1), from these tables (the same for every frame, so a part made again
  // matches its neighbours exactly).
  int raster_width_ = 0, raster_height_ = 0;
  int raster_cell_width_ = 1, raster_cell_height_ = 1;  // raster pixels of a cell
  std::vector<int> block_x0_, block_x1_, block_y0_, block_y1_;
  std::vector<std::uint8_t> rgba_;   // the raster as RGBA
  std::vector<std::uint8_t> shown_;  // the mode's pixels the raster was made from
  Palette shown_palette_{};
  bool convert_all_ = true;  // after a new layout: every pixel is made again
  // For each row of the mode, a bit for each piece of it (kChunkPx pixels) that changed.
  int chunk_words_ = 0;
  std::vector<std::uint64_t> changed_chunks_;
  std::vector<Cell> cells_;
  std::vector<std::uint8_t> changed_cells_;     // 1 for each cell whose raster pixels changed
  std::unordered_map<std::string, Cell> fits_;  // as symbols: a cell's pixels (RGBA) and libchafa's fit of them
  std::string key_;                             // CellKey's
  std::vector<ChangedRange> changed_columns_;   // for each cell row, the cells whose raster pixels changed
  // As symbols, the text layer: the cells of text, and the frame without their glyphs, from
  // which the symbols are made.
  TerminalText text_;
  std::vector<TextCell> text_cells_;
  std::vector<std::uint8_t> without_text_;
  std::unordered_map<std::uint32_t, std::int32_t> terminal_colours_;
  ChangedRange dirty_;
  FramePacer pacer_;
  std::string pending_;  // the part of the last frame the terminal has not taken yet
  std::uint64_t bytes_written_ = 0;
  std::uint64_t frames_written_ = 0;
  std::uint64_t frames_dropped_ = 0;
};

}  // namespace host
