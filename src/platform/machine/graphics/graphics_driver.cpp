/*
 * Holds the table of modes behind each driver number, and builds and checks the 16-byte driver
 * image. Decoding leans on encoding: a header counts only if it equals, byte for byte, the one
 * EncodeDriverImage makes for its family. The mode tables are compile-time constants, so the spans
 * handed out stay valid for the whole run.
 */
#include "platform/machine/graphics/graphics_driver.h"

#include <cstring>

namespace pc {

namespace {

constexpr char kMagic[4] = {'V', 'X', 'G', 'D'};
constexpr std::uint8_t kFormatVersion = 1;
constexpr std::size_t kNameOffset = 6;
constexpr std::size_t kNameBytes = 8;
constexpr std::size_t kChecksumOffset = 14;
static_assert(kNameOffset + kNameBytes == kChecksumOffset, "the checksum follows the name");

constexpr std::array<std::uint32_t, 16> kEga = {0x000000,
                                                0x0000AA,
                                                0x00AA00,
                                                0x00AAAA,
                                                0xAA0000,
                                                0xAA00AA,
                                                0xAA5500,
                                                0xAAAAAA,
                                                0x555555,
                                                0x5555FF,
                                                0x55FF55,
                                                0x55FFFF,
                                                0xFF5555,
                                                0xFF55FF,
                                                0xFFFF55,
                                                0xFFFFFF};

// The twelve entries not listed become 0, which is black.
constexpr std::array<std::uint32_t, 16> Palette(std::uint32_t c1, std::uint32_t c2, std::uint32_t c3) {
  return {0x000000, c1, c2, c3};
}

// The four 320x200 palettes of the CGA, then its 640x200 black and white.
constexpr GraphicsMode kCgaModes[] = {
    {320, 200, 4, Palette(0x55FF55, 0xFF5555, 0xFFFF55)},
    {320, 200, 4, Palette(0x55FFFF, 0xFF55FF, 0xFFFFFF)},
    {320, 200, 4, Palette(0x00AA00, 0xAA0000, 0xAA5500)},
    {320, 200, 4, Palette(0x00AAAA, 0xAA00AA, 0xAAAAAA)},
    {640, 200, 2, {0x000000, 0xFFFFFF}},
};
// The position in a table is the mode number, so the order matters: GraphicsCard::Identify answers
// mode 1 for an EGA, which is 640x350 here.
constexpr GraphicsMode kEgaModes[] = {
    {640, 200, 16, kEga},
    {640, 350, 16, kEga},
};
constexpr GraphicsMode kVgaModes[] = {
    {640, 200, 16, kEga},
    {640, 350, 16, kEga},
    {640, 480, 16, kEga},
};
constexpr GraphicsMode kHerculesModes[] = {
    {720, 348, 2, {0x000000, 0xFFFFFF}},
};

// Stops short of the checksum's own bytes, so the sum is the same before and after it is stored.
// The header passed in must hold at least 14 bytes.
std::uint16_t Checksum(std::span<const std::uint8_t> header) {
  std::uint16_t sum = 0;
  for (std::size_t i = 0; i < kChecksumOffset; ++i) sum = static_cast<std::uint16_t>(sum + header[i]);
  return sum;
}

}  // namespace

const std::array<std::uint32_t, 16> kEgaColours = kEga;

std::optional<DriverFamily> FamilyOfDriver(int driver) {
  switch (driver) {
    case kDriverCga:
      return DriverFamily::kCga;
    case kDriverEga:
    case kDriverVga:
      return DriverFamily::kEgaVga;
    case kDriverHercules:
      return DriverFamily::kHercules;
    default:
      return std::nullopt;
  }
}

std::span<const GraphicsMode> ModesOfDriver(int driver) {
  switch (driver) {
    case kDriverCga:
      return kCgaModes;
    case kDriverEga:
      return kEgaModes;
    case kDriverVga:
      return kVgaModes;
    case kDriverHercules:
      return kHerculesModes;
    default:
      return {};
  }
}

std::string_view DriverName(DriverFamily family) {
  switch (family) {
    case DriverFamily::kCga:
      return "CGA";
    case DriverFamily::kEgaVga:
      return "EGAVGA";
    case DriverFamily::kHercules:
      return "HERC";
  }
  return "";
}

std::vector<std::uint8_t> EncodeDriverImage(DriverFamily family) {
  // Filling with blanks first pads the name: "CGA" takes bytes 6 to 8, and 9 to 13 stay blank.
  std::vector<std::uint8_t> image(kDriverHeaderBytes, ' ');
  std::memcpy(image.data(), kMagic, sizeof kMagic);
  image[4] = kFormatVersion;
  image[5] = static_cast<std::uint8_t>(family);
  const std::string_view name = DriverName(family);
  std::memcpy(image.data() + kNameOffset, name.data(), name.size());
  const std::uint16_t sum = Checksum(image);
  // Low byte first: the CGA header sums to 678 = 02A6h, stored as A6h, 02h.
  image[kChecksumOffset] = static_cast<std::uint8_t>(sum);
  image[kChecksumOffset + 1] = static_cast<std::uint8_t>(sum >> 8);
  return image;
}

std::optional<DriverFamily> DecodeDriverImage(std::span<const std::uint8_t> image) {
  // The size test comes first because the checks below read bytes up to 15.
  if (image.size() < kDriverHeaderBytes) return std::nullopt;
  if (std::memcmp(image.data(), kMagic, sizeof kMagic) != 0 || image[4] != kFormatVersion) return std::nullopt;
  const std::uint16_t sum = static_cast<std::uint16_t>(image[kChecksumOffset] | image[kChecksumOffset + 1] << 8);
  if (sum != Checksum(image)) return std::nullopt;
  const std::uint8_t family_byte = image[5];
  // Checked before the cast, so that only the three families reach EncodeDriverImage.
  if (family_byte < 1 || family_byte > 3) return std::nullopt;
  const auto family = static_cast<DriverFamily>(family_byte);
  // Only the first 16 bytes are compared, which lets an image carry more behind its header.
  if (EncodeDriverImage(family) != std::vector<std::uint8_t>(image.begin(), image.begin() + kDriverHeaderBytes)) {
    return std::nullopt;  // the name must be the family's, blank-padded
  }
  return family;
}

}  // namespace pc
