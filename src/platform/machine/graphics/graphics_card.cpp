/*
 * Holds the picture as one colour index a pixel, row after row, with a palette that gives the
 * indexes their look. Drawing widens a single span of changed rows, which TakeChangedRows hands
 * over and empties. A list of text runs is kept beside the pixels: RecordText adds to it, and
 * filled rectangles, clears and mode changes take from it. EnterMode must come before any Plot,
 * since it gives the pixel buffer its size.
 */
#include "platform/machine/graphics/graphics_card.h"

#include <algorithm>

#include "platform/machine/graphics/font8x8.h"

namespace pc {

namespace {
constexpr double kMonitorAspect = 4.0 / 3.0;  // every mode fills a 4:3 monitor of the time
}

GraphicsCard::GraphicsCard(VideoAdapter hardware) : hardware_(hardware) {}

void GraphicsCard::Identify(int& driver, int& mode) const {
  switch (hardware_) {
    case VideoAdapter::kVga:
      driver = kDriverVga, mode = 2;  // 640x480
      return;
    case VideoAdapter::kEga:
      driver = kDriverEga, mode = 1;  // 640x350
      return;
    case VideoAdapter::kCga:
      driver = kDriverCga, mode = 4;  // 640x200
      return;
    case VideoAdapter::kHercules:
      driver = kDriverHercules, mode = 0;
      return;
    case VideoAdapter::kNone:
      break;
  }
  driver = kDriverDetect, mode = 0;
}

bool GraphicsCard::Shows(int driver) const {
  switch (hardware_) {
    case VideoAdapter::kVga:
      return driver == kDriverVga || driver == kDriverEga || driver == kDriverCga;
    case VideoAdapter::kEga:
      return driver == kDriverEga || driver == kDriverCga;
    case VideoAdapter::kCga:
      return driver == kDriverCga;
    case VideoAdapter::kHercules:
      return driver == kDriverHercules;
    case VideoAdapter::kNone:
      break;
  }
  return false;
}

void GraphicsCard::EnterMode(const GraphicsMode& mode) {
  width_ = mode.width;
  height_ = mode.height;
  colours_ = mode.colours;
  palette_ = mode.palette;
  pixels_.assign(static_cast<std::size_t>(width_) * height_, 0);
  text_runs_.clear();
  state_ = VideoState::kGraphics;
  changed_first_ = 0;
  changed_last_ = height_ - 1;
  if (state_change_hook_) state_change_hook_();
}

void GraphicsCard::LeaveToText() {
  // Without this test a call before the first EnterMode would keep an empty 0 by 0 frame, and the
  // hook would run with no switch behind it.
  if (state_ != VideoState::kGraphics) return;
  // A copy: pixels_ stays as it is, so Frame goes on showing the old picture until the next
  // EnterMode.
  last_frame_ = KeptFrame{width_, height_, pixels_, palette_};
  state_ = VideoState::kText;
  changed_first_ = 0;
  changed_last_ = height_ - 1;
  if (state_change_hook_) state_change_hook_();
}

void GraphicsCard::Clear() {
  std::fill(pixels_.begin(), pixels_.end(), 0);
  text_runs_.clear();
  changed_first_ = 0;
  changed_last_ = height_ - 1;
}

void GraphicsCard::Plot(int x, int y, std::uint8_t index) {
  std::uint8_t& pixel = pixels_[static_cast<std::size_t>(y) * width_ + x];
  const auto value = static_cast<std::uint8_t>(index % colours_);
  // Redrawing the same picture marks no row, so a presenter finds nothing to do.
  if (pixel == value) return;
  pixel = value;
  MarkRow(y);
}

void GraphicsCard::SetPaletteEntry(int index, std::uint32_t rgb) {
  if (index < 0 || index >= colours_ || palette_[index] == rgb) return;
  palette_[index] = rgb;
  changed_first_ = 0;  // every pixel of that index looks different now
  changed_last_ = height_ - 1;
}

void GraphicsCard::RecordText(int x, int y, std::uint8_t colour, std::string_view text) {
  if (text.empty()) return;
  const auto same_box = [&](const TextRun& run) { return run.x == x && run.y == y && run.text.size() == text.size(); };
  // A replaced run moves to the end of the list and so counts as the newest when the oldest must
  // go.
  std::erase_if(text_runs_, same_box);
  if (text_runs_.size() >= kMaxTextRuns) text_runs_.erase(text_runs_.begin());
  text_runs_.push_back(TextRun{x, y, static_cast<std::uint8_t>(colour % colours_), std::string(text)});
}

void GraphicsCard::ForgetTextInside(int left, int top, int right, int bottom) {
  std::erase_if(text_runs_, [&](const TextRun& run) {
    // The last pixel column of the run: three characters at x = 0 end at 23. A run only partly
    // covered stays.
    const int run_right = run.x + 8 * static_cast<int>(run.text.size()) - 1;
    return run.x >= left && run.y >= top && run_right <= right && run.y + 7 <= bottom;
  });
}

TextRecord GraphicsCard::Text() const {
  if (state_ != VideoState::kGraphics) return {};
  return TextRecord{std::span<const TextRun>(text_runs_), &DefaultFont()};
}

void GraphicsCard::MarkRow(int y) {
  // Row -1 must not reach std::min, which would keep it for good. Rows 10 and 50 together give the
  // span 10 to 50, untouched rows between them included.
  if (changed_first_ < 0) {
    changed_first_ = changed_last_ = y;
    return;
  }
  changed_first_ = std::min(changed_first_, y);
  changed_last_ = std::max(changed_last_, y);
}

FrameView GraphicsCard::Frame() const {
  return FrameView{width_, height_, kMonitorAspect, std::span<const std::uint8_t>(pixels_), palette_};
}

bool GraphicsCard::TakeChangedRows(int& first, int& last) {
  if (changed_first_ < 0) return false;
  first = changed_first_;
  last = changed_last_;
  changed_first_ = changed_last_ = -1;
  return true;
}

}  // namespace pc
