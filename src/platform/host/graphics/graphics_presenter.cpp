/*
 * Works out whether a display is named and how a picture is sized and placed, without drawing
 * anything. DisplaySize gives the picture's square-pixel size, FitWholeScale places such a size on
 * a surface, and SharpScaleFor turns a placement into scaling steps. The functions share no state,
 * and the two that scale return a default result for sizes that are not positive.
 */
#include "platform/host/graphics/graphics_presenter.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace host {

bool DisplayNamed() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    if (value && *value) return true;
  }
  return false;
}

const char* TerminalGraphicsModeName(pc::TerminalGraphicsMode mode) {
  switch (mode) {
    case pc::TerminalGraphicsMode::kAuto:
      return "auto";
    case pc::TerminalGraphicsMode::kSixel:
      return "sixel";
    case pc::TerminalGraphicsMode::kKitty:
      return "kitty";
    case pc::TerminalGraphicsMode::kIterm:
      return "iterm";
    case pc::TerminalGraphicsMode::kSymbols:
      return "symbols";
  }
  return "auto";
}

// The frame's own height is not used: 320 wide with no aspect given becomes 320 / (4/3) = 240
// high.
void DisplaySize(const pc::FrameView& frame, int& width, int& height) {
  width = frame.width;
  const double aspect = frame.display_aspect > 0 ? frame.display_aspect : 4.0 / 3.0;
  height = std::max(1, static_cast<int>(std::lround(frame.width / aspect)));
}

Placement FitWholeScale(int width, int height, int surface_width, int surface_height) {
  if (width <= 0 || height <= 0 || surface_width <= 0 || surface_height <= 0) return {};
  // Integer division rounds down, to 0 when a side does not fit. 640x480 on 1920x1000 gives min(3,
  // 2) = 2, so 1280x960 at (320, 20).
  const int factor = std::min(surface_width / width, surface_height / height);
  Placement place;
  if (factor >= 1) {
    place.width = width * factor;
    place.height = height * factor;
  } else {
    // Too small for the picture at its own size: shrink it, the limiting side filling the surface.
    const double scale =
        std::min(static_cast<double>(surface_width) / width, static_cast<double>(surface_height) / height);
    // The clamp keeps a very thin picture at least one unit wide after rounding, and inside the
    // surface.
    place.width = std::clamp(static_cast<int>(std::lround(width * scale)), 1, surface_width);
    place.height = std::clamp(static_cast<int>(std::lround(height * scale)), 1, surface_height);
  }
  place.x = (surface_width - place.width) / 2;
  place.y = (surface_height - place.height) / 2;
  return place;
}

SharpScale SharpScaleFor(int width, int height, const Placement& place) {
  if (width <= 0 || height <= 0 || place.width <= 0 || place.height <= 0) return {};
  // Rounds up, so the blocks cover the place: 320x240 into 800x600 gives 3 and 3, and 960x720 is
  // then smoothed down.
  const auto factor = [](int to, int from) { return std::max(1, (to + from - 1) / from); };
  SharpScale scale{factor(place.width, width), factor(place.height, height), false};
  scale.smooth = width * scale.x != place.width || height * scale.y != place.height;
  return scale;
}

}  // namespace host
