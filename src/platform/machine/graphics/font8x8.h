#pragma once
// The graphics kernel's default font: 8 by 8 pixels a character, one byte a row, the leftmost
// pixel in bit 7. Drawn for this kernel: printable ASCII in a 5 by 7 cell with one row below
// the baseline for descenders; every other code shows as a hollow box.
#include <array>
#include <cstdint>

namespace pc {

using Glyph = std::array<std::uint8_t, 8>;

const Glyph& DefaultFontGlyph(std::uint8_t code);

}  // namespace pc
