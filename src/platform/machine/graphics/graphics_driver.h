#pragma once
// Graphics drivers: which adapters a driver serves, the modes it offers, and the driver image
// (a driver file's content, or a driver linked into the program) that carries it.
//
// A driver image is a 16-byte header of our own:
//   0  "VXGD"          magic
//   4  1               format version
//   5  family          1 CGA, 2 EGA/VGA, 3 Hercules
//   6  name            8 ASCII characters, blank-padded: "CGA", "EGAVGA" or "HERC"
//   14 checksum        16-bit little-endian sum of bytes 0..13
// Bytes behind the header are ignored. An image whose name does not fit its family, or whose
// sum is wrong, is no driver.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pc {

enum class DriverFamily : std::uint8_t { kCga = 1, kEgaVga = 2, kHercules = 3 };

// Driver numbers of the kernel's numbering.
inline constexpr int kDriverDetect = 0;
inline constexpr int kDriverCga = 1;
inline constexpr int kDriverMcga = 2;
inline constexpr int kDriverEga = 3;
inline constexpr int kDriverEga64 = 4;
inline constexpr int kDriverEgaMono = 5;
inline constexpr int kDriverIbm8514 = 6;
inline constexpr int kDriverHercules = 7;
inline constexpr int kDriverAtt400 = 8;
inline constexpr int kDriverVga = 9;
inline constexpr int kDriverPc3270 = 10;
inline constexpr int kFirstUserDriver = 11;  // installed user drivers count on from here

struct GraphicsMode {
  int width;
  int height;
  int colours;                            // 2, 4 or 16
  std::array<std::uint32_t, 16> palette;  // 0xRRGGBB of the colour indexes at the mode's start
};

inline constexpr std::size_t kDriverHeaderBytes = 16;

// The family whose driver serves a driver number; none for numbers this kernel has no driver for.
std::optional<DriverFamily> FamilyOfDriver(int driver);
// The modes a driver number offers, by mode number; empty when it has none.
std::span<const GraphicsMode> ModesOfDriver(int driver);
// "CGA", "EGAVGA", "HERC": the driver file is this name with ".BGI".
std::string_view DriverName(DriverFamily family);

std::vector<std::uint8_t> EncodeDriverImage(DriverFamily family);
std::optional<DriverFamily> DecodeDriverImage(std::span<const std::uint8_t> image);

// The 16 colours of the kernel's colour numbers on an EGA or VGA.
extern const std::array<std::uint32_t, 16> kEgaColours;

}  // namespace pc
