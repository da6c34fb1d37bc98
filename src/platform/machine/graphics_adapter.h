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

class GraphicsAdapter {
 public:
  virtual ~GraphicsAdapter() = default;

  virtual VideoState State() const = 0;
  virtual FrameView Frame() const = 0;
  // Rows written since the last call, as [first, last] inclusive; false when none changed.
  // A mode change or a clear marks every row. Taking them resets the set.
  virtual bool TakeChangedRows(int& first, int& last) = 0;
};

}  // namespace pc
