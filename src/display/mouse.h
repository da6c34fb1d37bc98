#pragma once
// The program's side of the mouse: finding the INT 33h driver, resetting it, showing its
// cursor, reading its position and buttons, and the wait for a key or a click.
#include <cstdint>

namespace pc {
class Machine;
}

namespace vox {

struct MouseState {
  std::uint16_t x = 0, y = 0;  // the driver's pixels
  std::uint16_t buttons = 0;   // bit 0 left, bit 1 right, bit 2 middle
};

class Mouse {
 public:
  explicit Mouse(pc::Machine& machine);

  // The initialiser: a driver is there when INT 33h points at something other than IRET.
  void MouseInit();
  // Driver function 0; false (and 0 buttons) without a driver or when it reports failure.
  bool ResetMouse(std::uint16_t& buttons);
  void ShowMouse();        // function 1
  MouseState ReadMouse();  // function 3; no buttons without a driver
  // Waits for a key or for the left or the right button alone; a button held on entry must be
  // let go first, and the key that ended the wait is read.
  void WaitKeyOrClick();

  bool MousePresent = false;

 private:
  bool RealKeyWaiting();
  void DiscardKey();

  pc::Machine& machine_;
};

}  // namespace vox
