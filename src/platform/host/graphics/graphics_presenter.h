#pragma once
// A presenter shows the emulated graphics adapter on the host: in a window, or in the terminal.
// It runs on the foreground at safe points (the host's Poll calls it), draws only when rows
// changed, at most at its own frame rate, and never queues a frame: one that cannot go out yet
// is skipped and the next one shows the newer picture.
#include <algorithm>
#include <chrono>
#include <string>

#include "platform/machine/graphics_adapter.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/scan_codes.h"

namespace host {

class GraphicsPresenter {
 public:
  virtual ~GraphicsPresenter() = default;

  // At a safe point: input the presenter owns (a window's keys) goes into the machine's
  // keyboard, and a frame is drawn when one is due.
  virtual void Poll(pc::ScanCodeInput& keyboard, pc::GraphicsAdapter& adapter) = 0;
  // The presenter covers the terminal's text screen (the terminal presenter while the adapter is
  // in a graphics mode); the terminal host then leaves its screen alone.
  virtual bool CoversTerminal() const { return false; }
  // The foreground's waits must look at the presenter every few milliseconds (a window's keys
  // do not wake a wait on the terminal). A presenter with nothing shown yet does not need it.
  virtual bool PolledInWaits() const { return true; }
  // The presenter draws on the terminal (not in a window of its own): it is polled only while
  // the terminal is this program's screen, in the foreground.
  virtual bool UsesTerminal() const { return false; }
  // Around a child process that takes the terminal: the presenter lets go of it and, after, draws
  // everything again.
  virtual void SuspendForChild() {}
  virtual void ResumeAfterChild() {}
  // The end: whatever the presenter drew is taken away. Later calls do nothing.
  virtual void Finish() {}
  // Bytes the terminal's restore writes first, for what this presenter may leave behind on a
  // sudden end (an image cut off mid-way, images the terminal keeps).
  virtual std::string RestoreBytes() const { return {}; }
};

// A display is named in the environment (DISPLAY or WAYLAND_DISPLAY).
bool DisplayNamed();

// "sixel", "kitty", ...: the terminal graphics protocol as graphics=terminal:NAME names it.
const char* TerminalGraphicsModeName(pc::TerminalGraphicsMode mode);

// Where a picture goes on a surface, in the surface's units.
struct Placement {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Placement&) const = default;
};

// The picture's size on a square-pixel surface: its width kept and its height from the aspect
// the mode has on a monitor (640x350 and 640x200 are shown 640x480).
void DisplaySize(const pc::FrameView& frame, int& width, int& height);

// The picture of `width` x `height` square pixels on a surface of `surface_width` x
// `surface_height`: scaled by the largest whole factor that fits, centred; a surface smaller
// than the picture gets it shrunk to fit with its aspect kept.
Placement FitWholeScale(int width, int height, int surface_width, int surface_height);

// How a window scales a picture of `width` x `height` pixels into `place` without rows or
// columns of uneven size ("sharp bilinear"): first by whole factors, each at least the place's
// size over the picture's (every pixel becomes a block of the same size), then smoothly down to
// the place, which only blends the blocks' edges. Where the place is a whole multiple of the
// picture, the whole factors reach it and nothing is smoothed (a VGA's 640x480 shown twice).
struct SharpScale {
  int x = 1;
  int y = 1;
  bool smooth = false;  // a second, smooth step from the whole multiple to the place
  bool operator==(const SharpScale&) const = default;
};
SharpScale SharpScaleFor(int width, int height, const Placement& place);

// Paces frames: Due() once `interval` has passed since the last frame.
class FramePacer {
 public:
  explicit FramePacer(std::chrono::steady_clock::duration interval) : interval_(interval) {}
  bool Due(std::chrono::steady_clock::time_point now) const { return now - last_ >= interval_; }
  void Shown(std::chrono::steady_clock::time_point now) { last_ = now; }
  void SetInterval(std::chrono::steady_clock::duration interval) { interval_ = interval; }

 private:
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point last_{};
};

// Rows (or columns) that changed since the picture was last shown, kept across skipped frames;
// empty when nothing did.
class ChangedRange {
 public:
  void Add(int first, int last) {
    if (first > last) return;
    if (!Any()) {
      first_ = first;
      last_ = last;
      return;
    }
    first_ = std::min(first_, first);
    last_ = std::max(last_, last);
  }
  void All(int height) { Add(0, height - 1); }
  bool Any() const { return first_ <= last_; }
  int First() const { return first_; }
  int Last() const { return last_; }
  void Clear() { first_ = 1, last_ = 0; }

 private:
  int first_ = 1;
  int last_ = 0;
};

}  // namespace host
