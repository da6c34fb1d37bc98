#pragma once
// The emulated graphics adapter (video=): VGA, EGA, CGA or Hercules. It owns the framebuffer
// of the graphics mode in use (one colour index a pixel), its palette and the rows changed
// since a presenter last looked, and it keeps the last graphics frame once the program leaves
// graphics, for the snapshot.
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/machine/graphics/graphics_driver.h"
#include "platform/machine/graphics_adapter.h"
#include "platform/machine/machine_settings.h"

namespace pc {

// A graphics frame held on after the adapter went back to text.
struct KeptFrame {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> pixels;
  std::array<std::uint32_t, 16> palette{};
};

class GraphicsCard : public GraphicsAdapter {
 public:
  explicit GraphicsCard(VideoAdapter hardware);

  VideoAdapter Hardware() const { return hardware_; }
  // What the adapter identifies itself as: the driver number and its best mode.
  void Identify(int& driver, int& mode) const;
  // Whether the adapter can show the modes of a driver number (a VGA shows EGA and CGA modes).
  bool Shows(int driver) const;

  // Switches to a graphics mode: every pixel 0, the mode's own palette, every row changed.
  void EnterMode(const GraphicsMode& mode);
  // Back to the text screen; the frame shown last is kept.
  void LeaveToText();
  // Called after each switch between text and graphics.
  void SetStateChangeHook(std::function<void()> hook) { state_change_hook_ = std::move(hook); }

  int Width() const { return width_; }
  int Height() const { return height_; }
  int Colours() const { return colours_; }
  std::uint8_t Pixel(int x, int y) const { return pixels_[static_cast<std::size_t>(y) * width_ + x]; }
  // Every pixel to index 0, every row marked.
  void Clear();
  // Callers clip: x and y lie inside the mode. The index is taken modulo the mode's colours.
  void Plot(int x, int y, std::uint8_t index);
  void SetPaletteEntry(int index, std::uint32_t rgb);
  // Notes a string the kernel draws in its font (the colour taken modulo the mode's colours,
  // as Plot does); it replaces a run of the same box. At most kMaxTextRuns are kept, the
  // oldest going first.
  void RecordText(int x, int y, std::uint8_t colour, std::string_view text);
  // A solid rectangle (corners inclusive) was filled: the runs wholly inside it are gone.
  void ForgetTextInside(int left, int top, int right, int bottom);
  static constexpr std::size_t kMaxTextRuns = 64;
  const std::optional<KeptFrame>& LastFrame() const { return last_frame_; }

  // GraphicsAdapter
  VideoState State() const override { return state_; }
  FrameView Frame() const override;
  bool TakeChangedRows(int& first, int& last) override;
  TextRecord Text() const override;

 private:
  void MarkRow(int y);

  VideoAdapter hardware_;
  std::function<void()> state_change_hook_;
  VideoState state_ = VideoState::kText;
  int width_ = 0;
  int height_ = 0;
  int colours_ = 2;
  std::vector<std::uint8_t> pixels_;
  std::array<std::uint32_t, 16> palette_{};
  int changed_first_ = -1;  // -1: no row changed
  int changed_last_ = -1;
  std::optional<KeptFrame> last_frame_;
  std::vector<TextRun> text_runs_;  // the frame's text, oldest first; emptied with the frame
};

}  // namespace pc
