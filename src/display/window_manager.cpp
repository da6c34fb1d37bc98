#include "display/window_manager.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "platform/machine/machine.h"

namespace vox {

namespace {

constexpr std::uint16_t kBeepHz = 640;
constexpr std::uint32_t kBeepMs = 120;
constexpr std::uint32_t kBeepGapStepMs = 50;
constexpr int kMaxBeeps = 10;
constexpr std::uint8_t kPlainAttribute = 0x07;
constexpr int kMinimumSpan = 2;  // corners at least this far apart: 3 cells, frame included

// Turns a 32-bit linear address stored in a record back into a far address; the inverse of the
// Linear() values OpenWindow writes.
pc::FarAddress Reference(std::uint64_t linear) { return pc::FarAddress::Normalised(linear); }

}  // namespace

WindowManager::WindowManager(pc::Machine& machine, DirectVideo& video) : machine_(machine), video_(video) {}

// Empties the stack without freeing any record, so it belongs before the first OpenWindow or after
// the last CloseWindow. The slots capture this object and must not be called after it is gone.
void WindowManager::WindowInit() {
  pc::Memory& memory = machine_.memory();
  Procedures.WriteTextAt = [this](
                               std::uint8_t column, std::uint8_t row, std::string_view text, std::uint8_t attribute) {
    video_.WriteTextAt(column, row, text, attribute);
  };
  Procedures.FillCellsAt =
      [this](
          std::uint8_t column, std::uint8_t row, std::uint8_t count, std::uint8_t character, std::uint8_t attribute) {
        video_.FillCellsAt(column, row, count, character, attribute);
      };
  Procedures.FillWindow = [this](std::uint8_t character, std::uint8_t attribute) {
    video_.FillWindow(character, attribute);
  };
  // The buffer must have room for WindowCellBytes() bytes, measured on the same console window
  // that is being saved.
  Procedures.SaveWindowCells = [this, &memory](pc::FarAddress buffer) {
    std::vector<std::uint8_t> cells;
    video_.SaveWindowCells(cells);
    memory.CopyIn(buffer.Linear(), cells);
  };
  // The byte count comes from the console window at the time of the call, so that window must have
  // the size it had when the buffer was saved.
  Procedures.RestoreWindowCells = [this, &memory](pc::FarAddress buffer) {
    std::vector<std::uint8_t> cells(video_.WindowCellBytes());
    memory.CopyOut(buffer.Linear(), cells);
    video_.RestoreWindowCells(cells);
  };
  Procedures.WindowCellBytes = [this] { return video_.WindowCellBytes(); };
  Procedures.SaveConsoleState = [this](pc::FarAddress record) { SaveConsoleState(record); };
  Procedures.RestoreConsoleState = [this](pc::FarAddress record) { RestoreConsoleState(record); };
  Procedures.DrawFrame = [this](std::string_view title,
                                const FrameCharacters& frame,
                                std::uint8_t title_attribute,
                                std::uint8_t frame_attribute) {
    DrawFrame(title, frame, title_attribute, frame_attribute);
  };
  Procedures.ExpandForFrame = [this] { ExpandForFrame(); };

  TitleAttribute = 0x70;
  FrameAttribute = 0x70;
  InteriorAttribute = kPlainAttribute;
  ClearInterior = true;
  ActiveFrame = kDoubleFrame;
  InactiveFrame = kSingleFrame;
  BeepCount = 3;
  LastColumn = 79;
  LastRow = 24;
  TopWindow = {};
  WindowCount = 0;
  SerialCounter = 0;
}

void WindowManager::SetCorners(int left, int top, int right, int bottom) {
  // The console window changes under a cursor that stays where it is on the screen.
  std::uint8_t column, row;
  machine_.bios().GetCursorPosition(column, row);
  machine_.console().SetWindow(static_cast<std::uint8_t>(left),
                               static_cast<std::uint8_t>(top),
                               static_cast<std::uint8_t>(right),
                               static_cast<std::uint8_t>(bottom));
  // The position is an absolute screen cell, so it means the same place before and after the
  // corners move.
  machine_.bios().SetCursorPosition(column, row);
}

// Takes corners from 1 and passes them on from 0: 1, 1, 80, 25 becomes 0, 0, 79, 24. Unlike
// SetCorners it moves the cursor, to the new top left cell.
void WindowManager::SetTextWindow(int x1, int y1, int x2, int y2) {
  machine_.console().SetWindow(static_cast<std::uint8_t>(x1 - 1),
                               static_cast<std::uint8_t>(y1 - 1),
                               static_cast<std::uint8_t>(x2 - 1),
                               static_cast<std::uint8_t>(y2 - 1));
  machine_.bios().SetCursorPosition(static_cast<std::uint8_t>(x1 - 1), static_cast<std::uint8_t>(y1 - 1));
}

// Treats the whole console window as the outer rectangle and draws along its edge in window
// coordinates from 1. It ends by shrinking the console window to the interior, so a second call
// without ExpandForFrame would draw a smaller frame inside the first. The window must be at least
// 3 cells each way for an interior to remain.
void WindowManager::DrawFrame(std::string_view title,
                              const FrameCharacters& frame,
                              std::uint8_t title_attribute,
                              std::uint8_t frame_attribute) {
  const pc::Console& console = machine_.console();
  const int left = console.WindowLeft(), top = console.WindowTop();
  const int right = console.WindowRight(), bottom = console.WindowBottom();
  const auto w = static_cast<std::uint8_t>(right - left + 1);
  const auto h = static_cast<std::uint8_t>(bottom - top + 1);
  const auto inner = static_cast<std::uint8_t>(w - 2);
  DrawingProcedures& p = Procedures;
  p.FillCellsAt(1, 1, 1, frame[0], frame_attribute);
  p.FillCellsAt(2, 1, inner, frame[1], frame_attribute);
  p.FillCellsAt(w, 1, 1, frame[2], frame_attribute);
  // Cut to the cells between the corners, so a long title never overwrites them and the
  // subtraction below cannot go negative.
  const std::string_view shown = title.substr(0, inner);
  if (!shown.empty()) {
    // With a width of 20 and a title of 5 this gives 15 / 2 + 1 = column 8, leaving 7 cells on the
    // left and 8 on the right; an odd cell goes to the right.
    p.WriteTextAt(static_cast<std::uint8_t>((w - shown.size()) / 2 + 1), 1, shown, title_attribute);
  }
  for (int row = 2; row < h; ++row) {
    p.FillCellsAt(1, static_cast<std::uint8_t>(row), 1, frame[3], frame_attribute);
    p.FillCellsAt(w, static_cast<std::uint8_t>(row), 1, frame[4], frame_attribute);
  }
  p.FillCellsAt(1, h, 1, frame[5], frame_attribute);
  p.FillCellsAt(2, h, inner, frame[6], frame_attribute);
  p.FillCellsAt(w, h, 1, frame[7], frame_attribute);
  SetCorners(left + 1, top + 1, right - 1, bottom - 1);  // only the interior is left
}

// Undoes the shrink at the end of DrawFrame. The console window must be the interior of a frame,
// since a corner already at 0 would become -1 and wrap to 255 in the cast.
void WindowManager::ExpandForFrame() {
  const pc::Console& console = machine_.console();
  SetCorners(console.WindowLeft() - 1, console.WindowTop() - 1, console.WindowRight() + 1, console.WindowBottom() + 1);
}

// Fills only the console fields of the record. Corners are packed with the column in the low byte
// and the row in the high byte: column 5, row 3 is stored as 0x0305.
void WindowManager::SaveConsoleState(pc::FarAddress record) {
  using L = WindowRecordLayout;
  const pc::Console& console = machine_.console();
  pc::Memory& memory = machine_.memory();
  memory.Write16(record.PlusOffset(L::kTopLeft),
                 static_cast<std::uint16_t>(console.WindowLeft() | console.WindowTop() << 8));
  memory.Write16(record.PlusOffset(L::kBottomRight),
                 static_cast<std::uint16_t>(console.WindowRight() | console.WindowBottom() << 8));
  memory.Write8(record.PlusOffset(L::kCursorColumn), static_cast<std::uint8_t>(console.WhereX()));
  memory.Write8(record.PlusOffset(L::kCursorRow), static_cast<std::uint8_t>(console.WhereY()));
  memory.Write8(record.PlusOffset(L::kTextAttribute), console.TextAttribute());
}

void WindowManager::RestoreConsoleState(pc::FarAddress record) {
  using L = WindowRecordLayout;
  pc::Console& console = machine_.console();
  const pc::Memory& memory = machine_.memory();
  const std::uint16_t top_left = memory.Read16(record.PlusOffset(L::kTopLeft));
  const std::uint16_t bottom_right = memory.Read16(record.PlusOffset(L::kBottomRight));
  console.SetWindow(static_cast<std::uint8_t>(top_left),
                    static_cast<std::uint8_t>(top_left >> 8),
                    static_cast<std::uint8_t>(bottom_right),
                    static_cast<std::uint8_t>(bottom_right >> 8));
  // The saved cursor is relative to the window, so the corners have to be set first.
  console.GotoXY(memory.Read8(record.PlusOffset(L::kCursorColumn)), memory.Read8(record.PlusOffset(L::kCursorRow)));
  console.SetTextAttribute(memory.Read8(record.PlusOffset(L::kTextAttribute)));
}

// Clamps first, then orders, then widens, so that each step can rely on the one before. The result
// is compared with the values as given, so merely swapped corners also count as a correction.
bool WindowManager::CorrectCoordinates(int& x1, int& y1, int& x2, int& y2) const {
  const int columns = LastColumn + 1, rows = LastRow + 1;
  const int given[4] = {x1, y1, x2, y2};
  x1 = std::clamp(x1, 1, columns);
  x2 = std::clamp(x2, 1, columns);
  y1 = std::clamp(y1, 1, rows);
  y2 = std::clamp(y2, 1, rows);
  if (x1 > x2) std::swap(x1, x2);
  if (y1 > y2) std::swap(y1, y2);
  // Corners 2 or more apart pass unchanged. Otherwise the low one moves down, since the high one
  // may already be at the screen edge: 10 and 10 become 8 and 10. Near the start there is no room
  // for that, so 1 and 2 become 1 and 4.
  auto widen = [](int& low, int& high) {
    if (high - low > 1) return;
    if (high > kMinimumSpan)
      low = high - kMinimumSpan;
    else
      high = 4;
  };
  widen(x1, x2);
  widen(y1, y2);
  return given[0] != x1 || given[1] != y1 || given[2] != x2 || given[3] != y2;
}

// The pause shrinks after each tone: a count of 3 waits 100, 50 and 0 ms. More than 10 is cut to
// 10, and zero or less makes no sound.
void WindowManager::Beep(int count) {
  int n = std::min(count, kMaxBeeps);
  while (n > 0) {
    --n;
    machine_.console().Sound(kBeepHz, kBeepMs);
    machine_.Delay(static_cast<std::uint32_t>(n) * kBeepGapStepMs);
  }
}

// `field` is the offset of the first of the 8 characters, kActiveFrame or kInactiveFrame.
FrameCharacters WindowManager::RecordFrame(pc::FarAddress record, std::uint16_t field) const {
  FrameCharacters frame{};
  for (std::size_t i = 0; i < frame.size(); ++i) {
    frame[i] = machine_.memory().Read8(record.PlusOffset(static_cast<std::uint16_t>(field + i)));
  }
  return frame;
}

// The text is stored behind a length byte, so the characters start at offset 1 and an empty title
// is a single zero byte.
std::string WindowManager::RecordTitle(pc::FarAddress record) const {
  const pc::Memory& memory = machine_.memory();
  const pc::FarAddress title = Reference(memory.Read32(record.PlusOffset(WindowRecordLayout::kTitle)));
  std::string text(memory.Read8(title), '\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    text[i] = static_cast<char>(memory.Read8(title.PlusOffset(static_cast<std::uint16_t>(1 + i))));
  }
  return text;
}

// Growing by the frame and drawing it cancel out, so the console window ends as it began.
// Characters and attributes come from the record, not the current settings, so a window keeps the
// look it was opened with. An inactive title is shown in the frame's attribute.
void WindowManager::RedrawFrame(pc::FarAddress record, bool active) {
  using L = WindowRecordLayout;
  const pc::Memory& memory = machine_.memory();
  const std::uint8_t frame_attribute = memory.Read8(record.PlusOffset(L::kFrameAttribute));
  const std::uint8_t title_attribute = active ? memory.Read8(record.PlusOffset(L::kTitleAttribute)) : frame_attribute;
  Procedures.ExpandForFrame();
  Procedures.DrawFrame(RecordTitle(record),
                       RecordFrame(record, active ? L::kActiveFrame : L::kInactiveFrame),
                       title_attribute,
                       frame_attribute);
}

void WindowManager::OpenWindow(int x1, int y1, int x2, int y2, std::string_view title) {
  using L = WindowRecordLayout;
  pc::Memory& memory = machine_.memory();
  pc::RunTime& runtime = machine_.runtime();
  title = title.substr(0, kMaxTitleLength);
  if (CorrectCoordinates(x1, y1, x2, y2)) Beep(BeepCount);
  // Has to run while the console window is still the interior of the old top window, because the
  // redraw finds the frame from it.
  if (WindowOpen()) RedrawFrame(TopWindow, /*active=*/false);

  const pc::FarAddress record = runtime.Allocate(L::kBytes);
  memory.Write16(record.PlusOffset(L::kSerial), ++SerialCounter);
  // The first window stores 0 here, which ends the chain when it is closed.
  memory.Write32(record.PlusOffset(L::kPrevious), static_cast<std::uint32_t>(TopWindow.Linear()));
  // Taken before SetTextWindow, so the record holds the state to return to and not that of the new
  // window.
  Procedures.SaveConsoleState(record);
  const pc::FarAddress title_copy = runtime.Allocate(static_cast<std::uint32_t>(title.size() + 1));
  memory.Write8(title_copy, static_cast<std::uint8_t>(title.size()));
  for (std::size_t i = 0; i < title.size(); ++i) {
    memory.Write8(title_copy.PlusOffset(static_cast<std::uint16_t>(1 + i)), static_cast<std::uint8_t>(title[i]));
  }
  memory.Write32(record.PlusOffset(L::kTitle), static_cast<std::uint32_t>(title_copy.Linear()));
  memory.Write8(record.PlusOffset(L::kTitleAttribute), TitleAttribute);
  memory.Write8(record.PlusOffset(L::kFrameAttribute), FrameAttribute);
  for (std::size_t i = 0; i < ActiveFrame.size(); ++i) {
    memory.Write8(record.PlusOffset(static_cast<std::uint16_t>(L::kActiveFrame + i)), ActiveFrame[i]);
    memory.Write8(record.PlusOffset(static_cast<std::uint16_t>(L::kInactiveFrame + i)), InactiveFrame[i]);
  }
  // Stored from 0 like the console's corners: x1 = 5, y1 = 3 gives 0x0204.
  memory.Write16(record.PlusOffset(L::kFrameTopLeft), static_cast<std::uint16_t>((x1 - 1) | (y1 - 1) << 8));
  memory.Write16(record.PlusOffset(L::kFrameBottomRight), static_cast<std::uint16_t>((x2 - 1) | (y2 - 1) << 8));

  SetTextWindow(x1, y1, x2, y2);
  const std::uint32_t cell_bytes = Procedures.WindowCellBytes();
  const pc::FarAddress cells = runtime.Allocate(cell_bytes);
  // The console window is now the outer rectangle, so the frame's cells are saved too; this must
  // come before DrawFrame overwrites them.
  Procedures.SaveWindowCells(cells);
  memory.Write32(record.PlusOffset(L::kSavedCells), static_cast<std::uint32_t>(cells.Linear()));
  Procedures.DrawFrame(title, ActiveFrame, TitleAttribute, FrameAttribute);

  TopWindow = record;
  ++WindowCount;
  machine_.console().SetTextAttribute(InteriorAttribute);
  // DrawFrame has left only the interior, so the fill cannot touch the frame. With ClearInterior
  // off, the covered text stays visible inside it.
  if (ClearInterior) Procedures.FillWindow(' ', InteriorAttribute);
  machine_.console().GotoXY(1, 1);
}

// The right corner mirrors the left: left = 10 gives 71, with 9 columns free on either side. The
// window takes height + 1 rows, frame included.
void WindowManager::OpenCentredWindow(int left, int top, int height, std::string_view title) {
  OpenWindow(left, top, 81 - left, top + height, title);
}

void WindowManager::CloseWindow() {
  using L = WindowRecordLayout;
  if (!WindowOpen()) return;
  pc::Memory& memory = machine_.memory();
  pc::RunTime& runtime = machine_.runtime();
  const pc::FarAddress record = TopWindow;
  // The window's own corners, not the console window grown by its frame: after a shell the
  // console window is the whole screen, and the cells must go back where they came from.
  const std::uint16_t top_left = memory.Read16(record.PlusOffset(L::kFrameTopLeft));
  const std::uint16_t bottom_right = memory.Read16(record.PlusOffset(L::kFrameBottomRight));
  SetCorners(top_left & 0xFF, top_left >> 8, bottom_right & 0xFF, bottom_right >> 8);
  const pc::FarAddress cells = Reference(memory.Read32(record.PlusOffset(L::kSavedCells)));
  Procedures.RestoreWindowCells(cells);

  // The size is measured again from the console window, so this must precede RestoreConsoleState,
  // which changes the corners and with them the byte count.
  runtime.Free(cells, Procedures.WindowCellBytes());
  const pc::FarAddress title = Reference(memory.Read32(record.PlusOffset(L::kTitle)));
  runtime.Free(title, static_cast<std::uint32_t>(memory.Read8(title) + 1));
  Procedures.RestoreConsoleState(record);
  // The link is read before the record that holds it is freed.
  TopWindow = Reference(memory.Read32(record.PlusOffset(L::kPrevious)));
  runtime.Free(record, L::kBytes);
  // The console window is the one saved at opening, the interior of the window below, which is
  // what RedrawFrame needs to find that frame.
  if (WindowOpen()) RedrawFrame(TopWindow, /*active=*/true);
  --WindowCount;
}

// Leaves the window stack alone: open windows keep their records and can still be closed.
void WindowManager::ResetScreenWindow() {
  SetTextWindow(1, 1, LastColumn + 1, LastRow + 1);
  machine_.console().SetTextAttribute(kPlainAttribute);
  Procedures.FillWindow(' ', kPlainAttribute);
  machine_.console().GotoXY(1, 1);
}

// In a window 20 wide, 4 characters get 8 spaces before them and are padded to 19. Text as wide as
// the window or wider comes back unchanged, not cut.
std::string WindowManager::CentreText(std::string_view text) const {
  const pc::Console& console = machine_.console();
  const std::size_t w = static_cast<std::size_t>(console.WindowRight() - console.WindowLeft() + 1);
  if (text.size() >= w) return std::string(text);
  std::string line((w - text.size()) / 2, ' ');
  line += text;
  if (line.size() < w - 1) line.resize(w - 1, ' ');
  return line;
}

}  // namespace vox
