/*
 * Saves the graphics card's last kept frame as a palette PNG through libpng. WriteGraphicsSnapshot
 * checks that there is a frame, opens the file and lets WritePalettePng encode it, then removes
 * the file if encoding or closing failed. IsPngPath is a separate test of the name, which the
 * writer does not make itself.
 */
#include "platform/host/graphics/png_snapshot.h"

#include <png.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "platform/machine/machine.h"

namespace host {

namespace {

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// Writes an 8-bit palette image; libpng reports errors by a long jump back to here.
bool WritePalettePng(std::FILE* file, const pc::KeptFrame& frame) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  // Each entry is packed with red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0xAA5500
  // becomes 170, 85, 0.
  std::vector<png_color> palette(16);
  for (std::size_t i = 0; i < palette.size(); ++i) {
    const std::uint32_t rgb = frame.palette[i];
    palette[i] =
        png_color{static_cast<png_byte>(rgb >> 16), static_cast<png_byte>(rgb >> 8), static_cast<png_byte>(rgb)};
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(frame.height));
  for (int y = 0; y < frame.height; ++y) {
    // Rows point into the frame without a copy, so it must outlive the write; the cast is for
    // libpng's parameter type.
    rows[static_cast<std::size_t>(y)] = const_cast<png_bytep>(
        frame.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width));
  }
  // Both vectors are built before this point, so a jump back skips no destructor and they are
  // freed on return.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_init_io(png, file);
  png_set_IHDR(png,
               info,
               static_cast<png_uint_32>(frame.width),
               static_cast<png_uint_32>(frame.height),
               8,
               PNG_COLOR_TYPE_PALETTE,
               PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool IsPngPath(const std::string& path) {
  if (path.size() < 4) return false;
  std::string extension = path.substr(path.size() - 4);
  // Changes ASCII letters only, whatever the locale.
  for (char& c : extension) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return extension == ".png";
}

GraphicsSnapshot WriteGraphicsSnapshot(pc::Machine& machine, const std::string& path) {
  const pc::GraphicsCard* card = machine.graphics();
  // Checked before the open, which would empty an existing file.
  if (!card || !card->LastFrame()) return GraphicsSnapshot::kNoGraphics;
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
  if (!file) return GraphicsSnapshot::kCannotWrite;
  const bool written = WritePalettePng(file.get(), *card->LastFrame());
  // Closing writes out buffered data, so a full disk may show only here. It comes first in the
  // test to run even after a failed encode, and release() keeps FileCloser from closing twice.
  if (std::fclose(file.release()) != 0 || !written) {
    std::remove(path.c_str());
    return GraphicsSnapshot::kCannotWrite;
  }
  return GraphicsSnapshot::kWritten;
}

}  // namespace host
