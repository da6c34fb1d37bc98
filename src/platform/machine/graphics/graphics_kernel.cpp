/*
 * Turns a program's graphics calls into mode switches, pixels and result codes. InitGraph detects
 * an adapter if asked, finds a driver through HardwareDriverFor, and lets StartDriverMode and
 * StartMode set the BIOS and the card. Failures are left in result_ until GraphResult collects
 * them or InitGraph starts afresh. Two flags steer the rest: initialised_ means that a driver and
 * mode are chosen, in_graphics_ that the card is showing them. RestoreCrtMode drops only the
 * second, so SetGraphMode can return to graphics without another InitGraph.
 */
#include "platform/machine/graphics/graphics_kernel.h"

#include <algorithm>
#include <utility>

#include "platform/machine/graphics/font8x8.h"

namespace pc {

namespace {

constexpr int kGlyphSize = 8;
constexpr std::size_t kMaxDriverFileBytes = 256;  // a header and room to spare

// The BIOS video mode that stands for a graphics mode (what INT 10h function 00h is given).
std::optional<std::uint8_t> BiosModeOf(int driver, const GraphicsMode& mode) {
  if (driver == kDriverHercules) return std::nullopt;  // programmed at the 6845, not through the BIOS
  // The width is tested first because a 320-pixel mode may also be 200 lines high. 640x200 then
  // gives 06h with two colours and 0Eh with more, 350 lines give 10h, and what is left gets 12h.
  if (mode.width == 320) return 0x04;
  if (mode.height == 200) return mode.colours == 2 ? 0x06 : 0x0E;
  return mode.height == 350 ? 0x10 : 0x12;
}

std::string JoinPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  // No backslash follows a colon: "C:" plus a name means the current directory of C:, while "C:\"
  // would mean its root. An empty directory leaves the bare name.
  if (!path.empty() && path.back() != '\\' && path.back() != ':') path += '\\';
  return path + std::string(name);
}

bool HasDirectory(std::string_view name) { return name.find_first_of("\\:") != std::string_view::npos; }

}  // namespace

GraphicsKernel::GraphicsKernel(GraphicsCard* card, Dos& dos, Bios& bios, std::function<void()> pixel_cost)
    : card_(card), dos_(dos), bios_(bios), pixel_cost_(std::move(pixel_cost)) {}

void GraphicsKernel::DetectGraph(int& driver, int& mode) {
  // Installed drivers are asked before the card, in the order of installation. The first answer of
  // 0 or more wins and is the mode; the second installed driver, for instance, is reported as
  // number 12.
  for (std::size_t i = 0; i < user_drivers_.size(); ++i) {
    if (!user_drivers_[i].detect) continue;
    const int answer = user_drivers_[i].detect();
    if (answer >= 0) {
      driver = kFirstUserDriver + static_cast<int>(i);
      mode = answer;
      return;
    }
  }
  if (!card_ || card_->Hardware() == VideoAdapter::kNone) {
    // The error number takes the driver's place; InitGraph knows it by its sign.
    driver = Fail(kGrNotDetected);
    mode = 0;
    return;
  }
  card_->Identify(driver, mode);
}

std::optional<DriverFamily> GraphicsKernel::LoadDriverFile(const std::string& path) {
  std::uint16_t handle = 0;
  if (dos_.Open(path, 0, handle) != DosError::kNone) {
    Fail(kGrFileNotFound);
    return std::nullopt;
  }
  std::vector<std::uint8_t> image(kMaxDriverFileBytes);
  std::uint16_t bytes_read = 0;
  const DosError error = dos_.Read(handle, image, bytes_read);
  dos_.Close(handle);
  // A failed read leaves an empty image, which has no header, so it is reported as an invalid
  // driver. The handle is closed by then in either case.
  image.resize(error == DosError::kNone ? bytes_read : 0);
  const std::optional<DriverFamily> family = DecodeDriverImage(image);
  if (!family) Fail(kGrInvalidDriver);
  return family;
}

std::optional<DriverFamily> GraphicsKernel::LoadDriverFrom(std::string_view directory, const std::string& file_name) {
  // A file that is found but holds no driver ends the search here; only kGrFileNotFound leads on
  // to the driver folder.
  std::optional<DriverFamily> family = LoadDriverFile(JoinPath(directory, file_name));
  // Only a look in the current directory goes on to the driver folder: a directory the
  // program names, and the current one, keep coming first.
  if (!family && result_ == kGrFileNotFound && directory.empty() && !driver_folder_.empty()) {
    result_ = kGrOk;  // the miss in the current directory is no failure if the folder has it
    family = LoadDriverFile(JoinPath(driver_folder_, file_name));
  }
  return family;
}

bool GraphicsKernel::Registered(DriverFamily family) const {
  return std::find(registered_.begin(), registered_.end(), family) != registered_.end();
}

void GraphicsKernel::InitGraph(int& driver, int& mode, std::string_view directory) {
  result_ = kGrOk;
  // The work is done on copies: on failure the caller's driver receives the error number and its
  // mode keeps the value it came with.
  int wanted_driver = driver;
  int wanted_mode = mode;
  if (wanted_driver == kDriverDetect) {
    DetectGraph(wanted_driver, wanted_mode);
    if (wanted_driver < 0) {
      driver = result_;
      return;
    }
  }
  const std::optional<int> hardware_driver = HardwareDriverFor(wanted_driver, directory);
  // The running mode is left alone until both the driver and the mode number have passed, so a
  // refused InitGraph does not disturb the picture.
  if (!hardware_driver || !StartDriverMode(*hardware_driver, wanted_mode)) {
    driver = result_;
    return;
  }
  // A user driver is reported under its own number (11 upwards), while driver_ holds the hardware
  // driver that does its work.
  driver = wanted_driver;
  mode = wanted_mode;
}

std::optional<int> GraphicsKernel::HardwareDriverFor(int wanted_driver, std::string_view directory) {
  if (!card_) {
    Fail(kGrNotDetected);
    return std::nullopt;
  }
  const std::optional<int> hardware_driver = wanted_driver >= kFirstUserDriver
                                                 ? UserDriverHardware(wanted_driver, directory)
                                                 : OwnDriverHardware(wanted_driver, directory);
  if (hardware_driver && !card_->Shows(*hardware_driver)) {
    Fail(kGrNotDetected);
    return std::nullopt;
  }
  return hardware_driver;
}

std::optional<int> GraphicsKernel::UserDriverHardware(int user_driver, std::string_view directory) {
  // The caller sends only numbers from kFirstUserDriver up, so the difference cannot be negative.
  // With one driver installed, 12 gives index 1 and is refused.
  const std::size_t index = static_cast<std::size_t>(user_driver - kFirstUserDriver);
  if (index >= user_drivers_.size()) {
    Fail(kGrInvalidDriver);
    return std::nullopt;
  }
  const std::string& name = user_drivers_[index].name;
  const std::optional<DriverFamily> family =
      LoadDriverFile((HasDirectory(name) ? name : JoinPath(directory, name)) + ".BGI");
  if (!family) return std::nullopt;
  // The user driver runs the adapter in its family's best way.
  switch (*family) {
    case DriverFamily::kCga:
      return kDriverCga;
    case DriverFamily::kEgaVga:
      // On a card that shows neither, the EGA number is still returned, and HardwareDriverFor then
      // refuses it.
      return card_->Shows(kDriverVga) ? kDriverVga : kDriverEga;
    case DriverFamily::kHercules:
      return kDriverHercules;
  }
  Fail(kGrInvalidDriver);
  return std::nullopt;
}

std::optional<int> GraphicsKernel::OwnDriverHardware(int driver, std::string_view directory) {
  const std::optional<DriverFamily> family = FamilyOfDriver(driver);
  if (!family) {
    // Numbers 1 to 10 belong to the kernel's numbering but may have no driver here, which counts
    // as an adapter not detected; others are invalid.
    Fail(driver > 0 && driver <= kDriverPc3270 ? kGrNotDetected : kGrInvalidDriver);
    return std::nullopt;
  }
  // A registered family needs no file. A family loaded from a file is not added to registered_, so
  // the next InitGraph reads the file again.
  if (!Registered(*family)) {
    const std::optional<DriverFamily> loaded = LoadDriverFrom(directory, std::string(DriverName(*family)) + ".BGI");
    if (!loaded) return std::nullopt;
    if (*loaded != *family) {
      Fail(kGrInvalidDriver);
      return std::nullopt;
    }
  }
  return driver;
}

bool GraphicsKernel::StartDriverMode(int hardware_driver, int mode) {
  const std::span<const GraphicsMode> modes = ModesOfDriver(hardware_driver);
  if (mode < 0 || static_cast<std::size_t>(mode) >= modes.size()) {
    Fail(kGrInvalidMode);
    return false;
  }
  // Must come before StartMode changes the BIOS mode, and only from text: a second InitGraph
  // within graphics would otherwise save a graphics mode as the one to return to.
  if (!in_graphics_) crt_mode_ = bios_.VideoMode();
  driver_ = hardware_driver;
  mode_ = mode;
  initialised_ = true;
  StartMode();
  return true;
}

void GraphicsKernel::StartMode() {
  const GraphicsMode& mode = ModesOfDriver(driver_)[static_cast<std::size_t>(mode_)];
  if (const std::optional<std::uint8_t> bios_mode = BiosModeOf(driver_, mode)) bios_.SetVideoMode(*bios_mode);
  card_->EnterMode(mode);
  in_graphics_ = true;
  // The highest index of the mode: 15 with 16 colours, 1 with two.
  colour_ = mode.colours - 1;
  fill_colour_ = mode.colours - 1;
  fill_pattern_.fill(0xFF);
  x_ = y_ = 0;
}

int GraphicsKernel::RegisterDriver(std::span<const std::uint8_t> image) {
  const std::optional<DriverFamily> family = DecodeDriverImage(image);
  if (!family) return Fail(kGrInvalidDriver);
  if (!Registered(*family)) registered_.push_back(*family);
  switch (*family) {
    case DriverFamily::kCga:
      return kDriverCga;
    case DriverFamily::kEgaVga:
      return kDriverEga;
    case DriverFamily::kHercules:
      return kDriverHercules;
  }
  return kGrError;
}

int GraphicsKernel::InstallUserDriver(std::string_view name, UserDriverDetection detect) {
  for (std::size_t i = 0; i < user_drivers_.size(); ++i) {
    // A name already installed keeps its number and its first detection function; the new one is
    // dropped.
    if (user_drivers_[i].name == name) return kFirstUserDriver + static_cast<int>(i);
  }
  if (user_drivers_.size() >= kMaxUserDrivers) return Fail(kGrError);
  user_drivers_.push_back(UserDriver{std::string(name), std::move(detect)});
  return kFirstUserDriver + static_cast<int>(user_drivers_.size() - 1);
}

// Reading clears the code, so a second call in a row answers kGrOk.
int GraphicsKernel::GraphResult() { return std::exchange(result_, kGrOk); }

void GraphicsKernel::CloseGraph() {
  RestoreCrtMode();
  initialised_ = false;
}

void GraphicsKernel::RestoreCrtMode() {
  if (!in_graphics_) return;
  card_->LeaveToText();
  in_graphics_ = false;
  if (crt_mode_) bios_.SetVideoMode(*crt_mode_);
}

void GraphicsKernel::SetGraphMode(int mode) {
  if (!initialised_) {
    Fail(kGrNoInitGraph);
    return;
  }
  const std::span<const GraphicsMode> modes = ModesOfDriver(driver_);
  if (mode < 0 || static_cast<std::size_t>(mode) >= modes.size()) {
    Fail(kGrInvalidMode);
    return;
  }
  mode_ = mode;
  // Even for the mode already showing, this clears the screen and resets colours, fill pattern and
  // position.
  StartMode();
}

// Depends on initialised_, so it still answers after RestoreCrtMode: 639 for a mode 640 wide.
int GraphicsKernel::GetMaxX() const { return initialised_ ? ModesOfDriver(driver_)[mode_].width - 1 : 0; }

void GraphicsKernel::SetBkColor(int colour) {
  // In the 16- and 4-colour modes the background is palette entry 0; the two-colour modes of
  // the CGA and the Hercules card keep black.
  if (!in_graphics_ || card_->Colours() == 2) return;
  // Only the low four bits count, so 17 picks colour 1. No pixel is rewritten; the pixels of index
  // 0 change their look.
  card_->SetPaletteEntry(0, kEgaColours[static_cast<std::size_t>(colour) & 15]);
}

void GraphicsKernel::ClearDevice() {
  if (!in_graphics_) return;
  card_->Clear();
  MoveTo(0, 0);
}

bool GraphicsKernel::Inside(int x, int y) const {
  return in_graphics_ && x >= 0 && y >= 0 && x < card_->Width() && y < card_->Height();
}

void GraphicsKernel::DrawText(int x, int y, std::string_view text) {
  const auto colour = static_cast<std::uint8_t>(colour_);
  if (in_graphics_) card_->RecordText(x, y, colour, text);
  for (const char c : text) {
    const Glyph& glyph = DefaultFontGlyph(static_cast<std::uint8_t>(c));
    for (int row = 0; row < kGlyphSize; ++row) {
      for (int column = 0; column < kGlyphSize; ++column) {
        // Column 0 is bit 7 of the row. Clear bits plot nothing, so the background shows through,
        // and each pixel is clipped by itself, so a character across the edge is drawn in part.
        if ((glyph[row] & (0x80 >> column)) && Inside(x + column, y + row)) card_->Plot(x + column, y + row, colour);
      }
    }
    x += kGlyphSize;
  }
}

void GraphicsKernel::OutText(std::string_view text) {
  DrawText(x_, y_, text);
  x_ += kGlyphSize * static_cast<int>(text.size());
}

void GraphicsKernel::OutTextXY(int x, int y, std::string_view text) { DrawText(x, y, text); }

void GraphicsKernel::SetFillPattern(const FillPattern& pattern, int colour) {
  fill_pattern_ = pattern;
  fill_colour_ = colour;
}

void GraphicsKernel::Bar(int left, int top, int right, int bottom) {
  if (!in_graphics_) return;
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  // Clipping follows the swaps, which put the corners in order. A bar wholly off the screen ends
  // with left above right or top above bottom, and the loops do not run.
  left = std::max(left, 0);
  top = std::max(top, 0);
  right = std::min(right, card_->Width() - 1);
  bottom = std::min(bottom, card_->Height() - 1);
  const auto colour = static_cast<std::uint8_t>(fill_colour_);
  // Clear pattern bits are plotted as colour 0, so whatever the pattern, no pixel of the old text
  // survives inside the bar.
  card_->ForgetTextInside(left, top, right, bottom);
  for (int y = top; y <= bottom; ++y) {
    // The pattern is anchored to the screen, not to the bar, so neighbouring bars join without a
    // seam: x = 10 tests bit 0x20 wherever the bar begins.
    const std::uint8_t bits = fill_pattern_[static_cast<std::size_t>(y & 7)];
    for (int x = left; x <= right; ++x) card_->Plot(x, y, (bits & (0x80 >> (x & 7))) ? colour : 0);
  }
}

void GraphicsKernel::PutPixel(int x, int y, int colour) {
  if (Inside(x, y)) card_->Plot(x, y, static_cast<std::uint8_t>(colour));
  // Charged for a clipped pixel too, and outside graphics.
  if (pixel_cost_) pixel_cost_();
}

}  // namespace pc
