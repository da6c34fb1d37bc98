#pragma once
// The file-manager build's front: it finds a two-panel file manager's screen under it, opens
// the banner window over the panels in their colour, starts the mouse, and at the end closes
// the window so that the manager's screen is back as it was.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "display/mouse.h"
#include "display/text_cursor.h"
#include "display/window_manager.h"
#include "platform/machine/far_address.h"
#include "platform/machine/runtime.h"

namespace pc {
class Machine;
}

namespace vox {

inline constexpr std::string_view kBannerWindowTitle = " Voxtane for Multimedia ";
inline constexpr std::string_view kBannerWindowSubtitle = "PCSpeaker, COVOX and SoundBlaster Supported";

class FileManagerFront {
 public:
  FileManagerFront(
      pc::Machine& machine, WindowManager& windows, Mouse& mouse, TextCursor& cursor, std::string_view credit_line);
  FileManagerFront(const FileManagerFront&) = delete;
  FileManagerFront& operator=(const FileManagerFront&) = delete;

  // The video memory segment initialiser: the cells the panel detection reads.
  void SetScreenCells();
  // The module initialiser: installs FrontEnd as this module's exit step and names the
  // build's settings file through `set_settings_file_name`.
  void FrontInit(const std::function<void(std::string_view)>& set_settings_file_name);

  // A panel's left side (BAh) in row 2 at column 0 or 40, its right side (BDh) at column 39 or
  // 79: the window's frame takes the panels' right side and bottom characters.
  void DetectPanels();
  // The banner window over the panels; `show_hints` (ShowHints) is switched off, the hint list
  // does not fit in the window.
  void ShowBannerWindow(bool& show_hints);
  // With /M: the mouse driver reset and its cursor shown.
  void StartMouse(bool mouse_control);
  // The window closed (the screen under it is back) and the cursor shown.
  void FrontEnd();

  pc::FarAddress ScreenCells{};
  std::uint8_t PanelColour = 0x07;

 private:
  std::uint8_t CellCharacter(int row, int column) const;
  std::uint8_t CellAttribute(int row, int column) const;

  pc::Machine& machine_;
  WindowManager& windows_;
  Mouse& mouse_;
  TextCursor& cursor_;
  std::string credit_line_;
  pc::ExitStep saved_exit_;
};

}  // namespace vox
