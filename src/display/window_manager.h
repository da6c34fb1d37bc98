#pragma once
// The text-window manager of the file-manager build: framed windows stacked over the screen,
// each remembering the cells it covers and the console state before it, so that closing it
// puts both back. Records, titles and saved cells live on the program's heap, so they count
// against its free memory like every other allocation.
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "display/direct_video.h"
#include "platform/machine/far_address.h"

namespace pc {
class Machine;
}

namespace vox {

// Top left, top, top right, left side, right side, bottom left, bottom, bottom right.
using FrameCharacters = std::array<std::uint8_t, 8>;

inline constexpr FrameCharacters kDoubleFrame{0xC9, 0xCD, 0xBB, 0xBA, 0xBA, 0xC8, 0xCD, 0xBC};
inline constexpr FrameCharacters kSingleFrame{0xDA, 0xC4, 0xBF, 0xB3, 0xB3, 0xC0, 0xC4, 0xD9};
inline constexpr std::size_t kMaxTitleLength = 63;

// The drawing operations the window manager and the file-manager status display go through.
// Buffers and records are far addresses on the program's heap.
struct DrawingProcedures {
  std::function<void(std::uint8_t column, std::uint8_t row, std::string_view text, std::uint8_t attribute)> WriteTextAt;
  std::function<void(
      std::uint8_t column, std::uint8_t row, std::uint8_t count, std::uint8_t character, std::uint8_t attribute)>
      FillCellsAt;
  std::function<void(std::uint8_t character, std::uint8_t attribute)> FillWindow;
  std::function<void(pc::FarAddress buffer)> SaveWindowCells;
  std::function<void(pc::FarAddress buffer)> RestoreWindowCells;
  std::function<std::uint32_t()> WindowCellBytes;
  std::function<void(pc::FarAddress record)> SaveConsoleState;
  std::function<void(pc::FarAddress record)> RestoreConsoleState;
  std::function<void(
      std::string_view title, const FrameCharacters& frame, std::uint8_t title_attribute, std::uint8_t frame_attribute)>
      DrawFrame;
  std::function<void()> ExpandForFrame;
};

// Byte offsets of a window record's fields on the heap. References are 32-bit linear
// addresses (0 for none): this machine's heap lies above 1 MiB, where a 16-bit segment word
// cannot reach.
struct WindowRecordLayout {
  static constexpr std::uint16_t kSerial = 0;           // 16-bit
  static constexpr std::uint16_t kPrevious = 2;         // the record below
  static constexpr std::uint16_t kTopLeft = 6;          // column low byte, row high byte
  static constexpr std::uint16_t kBottomRight = 8;      // the same
  static constexpr std::uint16_t kCursorColumn = 10;    // 1-based within the window
  static constexpr std::uint16_t kCursorRow = 11;       // 1-based within the window
  static constexpr std::uint16_t kTextAttribute = 12;   //
  static constexpr std::uint16_t kTitle = 13;           // a length byte and the text
  static constexpr std::uint16_t kTitleAttribute = 17;  //
  static constexpr std::uint16_t kFrameAttribute = 18;  //
  static constexpr std::uint16_t kSavedCells = 19;      // the cells under the window, frame included
  static constexpr std::uint16_t kActiveFrame = 23;     // 8 characters
  static constexpr std::uint16_t kInactiveFrame = 31;   // 8 characters
  // The window's own corners, frame included (screen cells from 0), so that closing it puts
  // the cells back where they were whatever the console window is by then.
  static constexpr std::uint16_t kFrameTopLeft = 39;
  static constexpr std::uint16_t kFrameBottomRight = 41;
  static constexpr std::uint32_t kBytes = 43;
};

class WindowManager {
 public:
  WindowManager(pc::Machine& machine, DirectVideo& video);
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  // The initialiser: the drawing procedure slots, the settings at their initial values and an
  // empty stack.
  void WindowInit();

  // x1..x2, y1..y2 are screen columns and rows from 1.
  void SetTextWindow(int x1, int y1, int x2, int y2);
  // Corners include the frame; the title is cut to 63 characters. Coordinates off the screen,
  // swapped or too close together are corrected, and the correction is announced by beeps.
  void OpenWindow(int x1, int y1, int x2, int y2, std::string_view title);
  // A window with equal margins left and right on the 80-column screen.
  void OpenCentredWindow(int left, int top, int height, std::string_view title);
  // Puts back the cells the top window covered and the console state before it; nothing when
  // no window is open.
  void CloseWindow();
  // The whole screen as the console window, cleared in attribute 7, cursor at its top left.
  void ResetScreenWindow();
  // `text` centred in the current console window, padded to one cell less than its width.
  std::string CentreText(std::string_view text) const;
  void Beep(int count);

  // The window module's own drawing operations (what the slots hold by default).
  void DrawFrame(std::string_view title,
                 const FrameCharacters& frame,
                 std::uint8_t title_attribute,
                 std::uint8_t frame_attribute);
  void ExpandForFrame();
  void SaveConsoleState(pc::FarAddress record);
  void RestoreConsoleState(pc::FarAddress record);

  DrawingProcedures Procedures;

  // Settings.
  std::uint8_t TitleAttribute = 0x70;
  std::uint8_t FrameAttribute = 0x70;
  std::uint8_t InteriorAttribute = 0x07;
  bool ClearInterior = true;
  FrameCharacters ActiveFrame = kDoubleFrame;
  FrameCharacters InactiveFrame = kSingleFrame;
  std::uint8_t BeepCount = 3;
  std::uint8_t LastColumn = 79;  // the screen, counted from 0
  std::uint8_t LastRow = 24;

  // The stack.
  pc::FarAddress TopWindow{};  // 0:0 when no window is open
  std::uint16_t WindowCount = 0;
  std::uint16_t SerialCounter = 0;

  bool WindowOpen() const { return TopWindow.Linear() != 0; }
  std::string RecordTitle(pc::FarAddress record) const;

 private:
  // Forces the corners onto the screen, in order and at least 3 cells apart; true when
  // anything had to change.
  bool CorrectCoordinates(int& x1, int& y1, int& x2, int& y2) const;
  void RedrawFrame(pc::FarAddress record, bool active);
  // The console window's corners (screen cells from 0), the cursor left where it is.
  void SetCorners(int left, int top, int right, int bottom);
  FrameCharacters RecordFrame(pc::FarAddress record, std::uint16_t field) const;

  pc::Machine& machine_;
  DirectVideo& video_;
};

}  // namespace vox
