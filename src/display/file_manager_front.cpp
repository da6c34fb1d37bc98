/*
 * Reads the text screen that lies underneath, takes a frame style and a colour from its panels,
 * and opens the banner window to match. SetScreenCells has to run before ShowBannerWindow, because
 * the panel tests read video memory through ScreenCells. FrontInit hooks FrontEnd into the exit
 * steps, so the window is closed when the program ends.
 */
#include "display/file_manager_front.h"

#include "platform/machine/machine.h"

namespace vox {

namespace {
constexpr std::uint8_t kPanelSide = 0xBA;
constexpr std::uint8_t kPanelRightSide = 0xBD;
constexpr int kPanelRow = 2;  // counted from 0: the first row below a panel's top line
constexpr int kScreenColumns = 80;
constexpr FrameCharacters kPanelFrame{0xC9, 0xCD, 0xBB, 0xBA, 0xBD, 0xC8, 0xCA, 0xBC};
constexpr int kBannerLeft = 5;
constexpr int kBannerTop = 4;
constexpr int kBannerHeight = 11;
}  // namespace

FileManagerFront::FileManagerFront(
    pc::Machine& machine, WindowManager& windows, Mouse& mouse, TextCursor& cursor, std::string_view credit_line)
    : machine_(machine), windows_(windows), mouse_(mouse), cursor_(cursor), credit_line_(credit_line) {}

void FileManagerFront::SetScreenCells() { ScreenCells = pc::FarAddress{machine_.bios().TextSegment(), 0}; }

void FileManagerFront::FrontInit(const std::function<void(std::string_view)>& set_settings_file_name) {
  saved_exit_ = machine_.runtime().ExitProc();
  // The earlier step goes back into ExitProc before FrontEnd runs, so the chain can carry on with
  // it. The lambda captures this, so the object must still exist at exit.
  machine_.runtime().ExitProc() = [this] {
    machine_.runtime().ExitProc() = saved_exit_;
    FrontEnd();
  };
  set_settings_file_name("DIRVOX.INI");
}

// A cell is two bytes, the character first: row 2, column 40 lies at offset (2 * 80 + 40) * 2 =
// 400, its attribute at 401.
std::uint8_t FileManagerFront::CellCharacter(int row, int column) const {
  return machine_.memory().Read8(
      ScreenCells.PlusOffset(static_cast<std::uint16_t>((row * kScreenColumns + column) * 2)));
}

std::uint8_t FileManagerFront::CellAttribute(int row, int column) const {
  return machine_.memory().Read8(
      ScreenCells.PlusOffset(static_cast<std::uint16_t>((row * kScreenColumns + column) * 2 + 1)));
}

void FileManagerFront::DetectPanels() {
  const bool left_panel = CellCharacter(kPanelRow, 0) == kPanelSide && CellCharacter(kPanelRow, 39) == kPanelRightSide;
  const bool right_panel =
      CellCharacter(kPanelRow, 40) == kPanelSide && CellCharacter(kPanelRow, 79) == kPanelRightSide;
  // One complete panel is enough; with neither, ActiveFrame keeps its value.
  if (left_panel || right_panel) windows_.ActiveFrame = kPanelFrame;
}

void FileManagerFront::ShowBannerWindow(bool& show_hints) {
  DetectPanels();
  // The left side alone decides here, so a panel can lend its colour without counting for
  // DetectPanels. The left panel takes precedence.
  if (CellCharacter(kPanelRow, 0) == kPanelSide) {
    PanelColour = CellAttribute(kPanelRow, 0);
  } else if (CellCharacter(kPanelRow, 40) == kPanelSide) {
    PanelColour = CellAttribute(kPanelRow, 40);
  } else {
    PanelColour = 0x07;
  }
  windows_.TitleAttribute = 0x70;
  windows_.FrameAttribute = PanelColour;
  windows_.InteriorAttribute = PanelColour;
  windows_.ClearInterior = true;
  cursor_.HideCursor();
  windows_.OpenCentredWindow(kBannerLeft, kBannerTop, kBannerHeight, kBannerWindowTitle);
  pc::Console& console = machine_.console();
  console.WriteLine(windows_.CentreText(kBannerWindowSubtitle));
  console.WriteLine(windows_.CentreText(credit_line_));
  console.WriteLine();
  show_hints = false;
}

void FileManagerFront::StartMouse(bool mouse_control) {
  if (!mouse_control) return;
  std::uint16_t buttons = 0;
  // Without a driver both calls return at once, so MouseInit must have set MousePresent earlier.
  mouse_.ResetMouse(buttons);
  mouse_.ShowMouse();
}

void FileManagerFront::FrontEnd() {
  windows_.CloseWindow();
  cursor_.ShowCursor();  // the mouse cursor stays as it is
}

}  // namespace vox
