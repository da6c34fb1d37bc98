#pragma once
// The graphics screen in a window of its own (SDL2). The picture is shown with the mode's
// aspect at a whole multiple of its 4:3 size, centred in a resizable window titled with the
// program and the file: a mode whose pixels are not square there (640x350, 640x200, 720x348)
// is scaled by whole factors and then smoothly to that size, so no row is higher than another.
// Keys pressed in the window reach the emulated keyboard as the terminal's do; closing the
// window presses Esc. While the adapter shows text (a DOS shell runs in the terminal) the
// window keeps the last frame dimmed and says so in its title.
//
// A display that goes away while the window is open (the X server ends) does not end the
// program: the window is given up and the sound plays on.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/host/graphics/graphics_presenter.h"

struct SDL_Texture;

namespace host {

class SdlWindow : public GraphicsPresenter {
 public:
  // Starts SDL's video on the named display. Nothing (and `reason` says why) when there is no
  // display, SDL is missing, or SDL picked a driver that shows nothing (offscreen, dummy).
  // The window itself appears with the first graphics frame.
  static std::unique_ptr<SdlWindow> Open(std::string title, std::string* reason);
  ~SdlWindow() override;
  SdlWindow(const SdlWindow&) = delete;
  SdlWindow& operator=(const SdlWindow&) = delete;

  void Poll(pc::ScanCodeInput& keyboard, pc::GraphicsAdapter& adapter) override;
  void SuspendForChild() override;
  void Finish() override;

  std::uint64_t FramesPresented() const { return frames_presented_; }

 private:
  SdlWindow() = default;
  struct Sdl;  // SDL's objects, kept out of this header
  bool StartVideo(std::string* reason);
  void CreateRenderer();
  // Events, then a frame when one is due. Any call into SDL here may meet the display's end.
  void Refresh(pc::ScanCodeInput& keyboard, pc::GraphicsAdapter& adapter);
  void HandleEvents(pc::ScanCodeInput& keyboard);
  void Show(const pc::FrameView& frame);
  void Upload(const pc::FrameView& frame, int first, int last);
  // The texture to draw into `place`: the picture's own, or its whole-factor scaled copy.
  SDL_Texture* SharpTexture(const Placement& place);
  void Present();
  void GiveUp(const char* why);

  std::unique_ptr<Sdl> sdl_;
  std::string title_;
  bool finished_ = false;
  bool shown_ = false;
  bool dimmed_ = false;
  bool repaint_ = false;  // exposed or resized: present again without new pixels
  int width_ = 0, height_ = 0;
  double aspect_ = 4.0 / 3.0;
  ChangedRange dirty_;
  ChangedRange prescale_dirty_;  // rows of the picture not yet scaled into the copy
  FramePacer pacer_{std::chrono::microseconds(1000000 / 60)};
  std::vector<bool> held_;    // window keys down now, released when the window loses the focus
  bool pc_num_lock_ = false;  // the PC's Num Lock as the keys sent from the window left it
  std::uint64_t frames_presented_ = 0;
};

// The set-1 codes a PC keyboard sends when the key at SDL scancode `scancode` goes down (make)
// or up (break); empty for keys it does not have.
std::vector<std::uint8_t> ScanCodesForSdlKey(int scancode, bool down);

}  // namespace host
