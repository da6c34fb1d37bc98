// snapshot=FILE.png: the frame kept when graphics closed, written and read back with libpng.
#include "platform/host/graphics/png_snapshot.h"

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <vector>

#include "unit/machine/machine_fixture.h"

namespace {

// Closes graphics screens on a test machine, has host::WriteGraphicsSnapshot write the kept frame,
// and reads the PNG back through libpng to check its size and colours. ReadPng hands back an empty
// Picture on failure, so a caller must look at `rgb` before it uses At. The other outcomes are
// tested too: no graphics shown, and a path that cannot be written.
struct Picture {
  int width = 0, height = 0;
  std::vector<std::uint8_t> rgb;
  std::uint32_t At(int x, int y) const {
    // Three bytes a pixel, rows without padding: (639, 349) at width 640 is (349 * 640 + 639) * 3
    // = 671997, the last pixel of 672000 bytes. The index is not checked.
    const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
    return std::uint32_t{rgb[i]} << 16 | std::uint32_t{rgb[i + 1]} << 8 | rgb[i + 2];
  }
};

Picture ReadPng(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return picture;
  // The format has to be chosen before PNG_IMAGE_SIZE, which computes the buffer size from it.
  image.format = PNG_FORMAT_RGB;
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) return Picture{};
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  return picture;
}

class PngSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running side by side out of each other's folder, which
    // TearDown deletes whole.
    dir_ = std::filesystem::temp_directory_path() / ("voxtane_png_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(PngSnapshot, TheFrameShownLastInItsOwnSizeAndColours) {
  machine_test::TestPc pc(pc::ClockMode::kFast, "video=ega");
  pc::GraphicsKernel& kernel = pc.machine.graphics_kernel();
  kernel.RegisterDriver(pc::EncodeDriverImage(pc::DriverFamily::kEgaVga));
  int driver = pc::kDriverDetect, mode = 0;
  kernel.InitGraph(driver, mode, "");
  ASSERT_EQ(kernel.GraphResult(), pc::kGrOk);
  kernel.SetBkColor(1);
  kernel.PutPixel(639, 349, 14);
  kernel.CloseGraph();
  kernel.InitGraph(driver, mode, "");  // a later screen that was never closed is not the one kept
  // Marks the unclosed screen: if that one were written, (0, 0) would not read as the background
  // blue.
  kernel.PutPixel(0, 0, 15);

  const std::string path = Path("screen.PNG");
  ASSERT_TRUE(host::IsPngPath(path));
  ASSERT_EQ(host::WriteGraphicsSnapshot(pc.machine, path), host::GraphicsSnapshot::kWritten);
  const Picture picture = ReadPng(path);
  EXPECT_EQ(picture.width, 640);
  EXPECT_EQ(picture.height, 350);
  // At does not check its index, so an unreadable file must stop the test here.
  ASSERT_FALSE(picture.rgb.empty());
  EXPECT_EQ(picture.At(0, 0), 0x0000AAu);  // the background colour 1, blue
  EXPECT_EQ(picture.At(639, 349), 0xFFFF55u);
}

TEST_F(PngSnapshot, NothingWithoutGraphicsOrAWritablePlace) {
  EXPECT_FALSE(host::IsPngPath("screen.txt"));
  // A run that never showed graphics has nothing to write, which is no failure of the run.
  machine_test::TestPc never(pc::ClockMode::kFast, "video=vga");
  EXPECT_EQ(host::WriteGraphicsSnapshot(never.machine, Path("never.png")), host::GraphicsSnapshot::kNoGraphics);
  EXPECT_FALSE(std::filesystem::exists(Path("never.png")));
  machine_test::TestPc none(pc::ClockMode::kFast, "video=none");
  EXPECT_EQ(host::WriteGraphicsSnapshot(none.machine, Path("none.png")), host::GraphicsSnapshot::kNoGraphics);

  machine_test::TestPc shown(pc::ClockMode::kFast, "video=herc");
  pc::GraphicsKernel& kernel = shown.machine.graphics_kernel();
  kernel.RegisterDriver(pc::EncodeDriverImage(pc::DriverFamily::kHercules));
  int driver = pc::kDriverDetect, mode = 0;
  kernel.InitGraph(driver, mode, "");
  kernel.CloseGraph();
  // A frame was kept this time, so the missing parent folder is the reason left for failing.
  EXPECT_EQ(host::WriteGraphicsSnapshot(shown.machine, Path("missing/folder.png")),
            host::GraphicsSnapshot::kCannotWrite);
}

}  // namespace
