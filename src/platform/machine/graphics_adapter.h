#pragma once
// The emulated graphics adapter as a presenter sees it: the mode it shows, its pixels (one
// colour index a pixel) and which rows changed since the presenter last looked. The graphics
// kernel draws into it; a host presenter (a window, the terminal) shows it. Everything here
// runs on the foreground thread: the kernel draws there and presenters run at its safe points.
//
// Contract between the adapter (machine side) and the presenters (host side); the adapter's
// implementation may add what the kernel needs, but keeps these members as they are.
#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace pc {

// What the adapter shows now.
enum class VideoState {
  kText,      // the text screen (before graphics start, after they close, while a shell runs)
  kGraphics,  // a graphics mode: Frame() is valid
};

// One frame's worth of the adapter: valid until the next drawing call.
struct FrameView {
  int width = 0;                          // pixels of the mode, e.g. 640
  int height = 0;                         // e.g. 480
  double display_aspect = 4.0 / 3.0;      // width / height of the picture on a monitor of the time
  std::span<const std::uint8_t> pixels;   // width * height colour indexes, row after row
  std::array<std::uint32_t, 16> palette;  // 0xRRGGBB of each colour index the mode uses
};

// A string the graphics kernel drew in its 8x8 font: its first character's top-left pixel and
// the colour index of its set pixels. Its box is 8 pixels a character wide and 8 high.
struct TextRun {
  int x = 0;
  int y = 0;
  std::uint8_t colour = 0;
  std::string text;  // the characters as the program gave them (code page 437)
  bool operator==(const TextRun&) const = default;
};

// The 8x8 font of the text runs: one byte a pixel row, the leftmost pixel in bit 7.
using FontGlyph = std::array<std::uint8_t, 8>;
using FontGlyphs = std::array<FontGlyph, 256>;

// What the adapter knows of the text in its frame, beside the pixels: the runs drawn since the
// last mode change or clear, oldest first (a run drawn again over the same box replaces the
// one before). The pixels stay the truth: a run drawn over since may no longer show.
struct TextRecord {
  std::span<const TextRun> runs;
  const FontGlyphs* font = nullptr;  // null: no text record
};

class GraphicsAdapter {
 public:
  virtual ~GraphicsAdapter() = default;

  virtual VideoState State() const = 0;
  virtual FrameView Frame() const = 0;
  // Rows written since the last call, as [first, last] inclusive; false when none changed.
  // A mode change or a clear marks every row. Taking them resets the set.
  virtual bool TakeChangedRows(int& first, int& last) = 0;
  // The text runs of the frame, valid until the next drawing call.
  virtual TextRecord Text() const { return {}; }
};

}  // namespace pc
