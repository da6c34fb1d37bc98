/*
 * Keeps a frame of colour indexes in memory that a test paints with Fill. Each Fill widens one
 * band of changed rows, and TakeChangedRows hands that band over once and empties it. The band is
 * empty while first_ is greater than last_. The constructor paints the whole frame, so the first
 * take reports every row.
 */
#pragma once
// A graphics adapter for presenter tests: a frame of colour indexes the test paints, and the
// rows it changed.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/machine/graphics/graphics_driver.h"
#include "platform/machine/graphics_adapter.h"

namespace presenter_test {

class FakeAdapter : public pc::GraphicsAdapter {
 public:
  FakeAdapter(int width, int height, double aspect = 4.0 / 3.0)
      : width_(width), height_(height), aspect_(aspect), pixels_(static_cast<std::size_t>(width * height), 0) {
    palette_ = pc::kEgaColours;
    Fill(0, 0, width - 1, height - 1, 0);
  }

  pc::VideoState State() const override { return state_; }
  pc::FrameView Frame() const override {
    pc::FrameView frame;
    frame.width = width_;
    frame.height = height_;
    frame.display_aspect = aspect_;
    frame.pixels = pixels_;
    frame.palette = palette_;
    return frame;
  }
  bool TakeChangedRows(int& first, int& last) override {
    if (first_ > last_) return false;
    first = first_;
    last = last_;
    first_ = 1, last_ = 0;
    return true;
  }

  void SetState(pc::VideoState state) { state_ = state; }
  // Paints the rectangle (corners inclusive) and marks its rows.
  void Fill(int x0, int y0, int x1, int y1, std::uint8_t colour) {
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) pixels_[static_cast<std::size_t>(y * width_ + x)] = colour;
    // An empty band is 1 to 0, so y0 is taken as it is: with min, a Fill from row 5 would wrongly
    // start the band at row 1.
    first_ = first_ > last_ ? y0 : std::min(first_, y0);
    last_ = std::max(last_, y1);
  }

 private:
  int width_, height_;
  double aspect_;
  std::vector<std::uint8_t> pixels_;
  std::array<std::uint32_t, 16> palette_{};
  pc::VideoState state_ = pc::VideoState::kGraphics;
  int first_ = 1, last_ = 0;
};

}  // namespace presenter_test
