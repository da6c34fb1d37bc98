#pragma once
// The graphics kernel's default font: 8 by 8 pixels a character, one byte a row, the leftmost
// pixel in bit 7. Drawn for this kernel: printable ASCII in a 5 by 7 cell with one row below
// the baseline for descenders; every other code shows as a hollow box.
#include <array>
#include <cstdint>

#include "platform/machine/graphics_adapter.h"

namespace pc {

using Glyph = FontGlyph;

const FontGlyphs& DefaultFont();
inline const Glyph& DefaultFontGlyph(std::uint8_t code) { return DefaultFont()[code]; }

}  // namespace pc
