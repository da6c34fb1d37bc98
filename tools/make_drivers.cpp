// make_drivers <out_dir>: writes the graphics driver files CGA.BGI, EGAVGA.BGI and HERC.BGI
// that the graphic build loads for adapters whose driver is not linked into it.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/graphics/graphics_driver.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_drivers OUT_DIR\n");
    return 2;
  }
  for (pc::DriverFamily family : {pc::DriverFamily::kCga, pc::DriverFamily::kEgaVga, pc::DriverFamily::kHercules}) {
    const std::string path = std::string(argv[1]) + "/" + std::string(pc::DriverName(family)) + ".BGI";
    const std::vector<std::uint8_t> image = pc::EncodeDriverImage(family);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) {
      std::fprintf(stderr, "make_drivers: cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
