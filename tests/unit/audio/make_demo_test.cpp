// The demo writer's own functions, compiled in without its main.
#define VOXTANE_MAKE_DEMO_NO_MAIN
#include "../../../tools/make_demo.cpp"  // NOLINT(bugprone-suspicious-include): its functions, not its main

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

#include "platform/host/sound/wav_writer.h"

namespace vox::demo {
namespace {

// Reads a little-endian value without a bounds check, so callers must know that both bytes exist.
// The bytes 0A 01 give 0x010A.
std::uint32_t Le16(const std::vector<std::uint8_t>& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t Le24(const std::vector<std::uint8_t>& b, std::size_t at) { return Le16(b, at) | (b[at + 2] << 16); }

std::vector<std::uint8_t> ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The demo files are written once for the whole suite, and the tests only read them. The process
// id in the folder's name keeps test processes running at the same time apart.
class MakeDemoTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("make_demo_test_" + std::to_string(::getpid())));
    std::string error;
    ASSERT_TRUE(WriteDemoFiles((*dir_ / "out").string(), &error)) << error;  // the folder is made
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  static std::filesystem::path* dir_;
};
std::filesystem::path* MakeDemoTest::dir_ = nullptr;

TEST_F(MakeDemoTest, TuneIsAFewSecondsOfAudibleUnclippedSoundAndTheSameEachTime) {
  const std::vector<std::uint8_t> tune = ComposeDemoTune();
  // One byte is one sample, so these sizes are 4 and 6 seconds of sound.
  EXPECT_GE(tune.size(), 4u * kDemoRateHz);
  EXPECT_LE(tune.size(), 6u * kDemoRateHz);
  const auto [low, high] = std::minmax_element(tune.begin(), tune.end());
  // Silence is 128 in unsigned 8-bit sound. The larger swing counts: a low of 28 or a high of 228
  // is enough.
  EXPECT_GE(std::max(128 - *low, *high - 128), 100);  // near full scale
  EXPECT_GT(*low, 0);                                 // no clipping
  EXPECT_LT(*high, 255);
  EXPECT_EQ(tune.front(), 128);
  EXPECT_EQ(tune.back(), 128);  // ends at the centre, so the repeat joins cleanly
  EXPECT_EQ(tune, ComposeDemoTune());
}

TEST_F(MakeDemoTest, VocHeaderIsValidAndTheBlocksChainToTheEndMarker) {
  const std::vector<std::uint8_t> voc = ReadBytes(*dir_ / "out" / "demo.voc");
  ASSERT_GE(voc.size(), 26u);
  EXPECT_EQ(std::memcmp(voc.data(), "Creative Voice File\x1A", 20), 0);
  EXPECT_EQ(Le16(voc, 20), 26u);
  const std::uint32_t version = Le16(voc, 22);
  EXPECT_EQ(version, 0x010Au);
  // The header's check word. For 0x010A the complement's low half is 0xFEF5; adding 0x1234 gives
  // 0x11129, cut to 0x1129.
  EXPECT_EQ(Le16(voc, 24), ((~version) + 0x1234) & 0xFFFF);
  EXPECT_EQ(Le16(voc, 24), 0x1129u);

  std::vector<int> types;
  std::size_t at = Le16(voc, 20);
  // Walks the blocks: a type byte, a 3-byte length, then the body. The end marker is a lone type
  // byte, so it must be handled before a length is read.
  while (true) {
    ASSERT_LT(at, voc.size()) << "the chain runs past the end of the file";
    const int type = voc[at];
    types.push_back(type);
    if (type == 0) {
      EXPECT_EQ(at + 1, voc.size());  // the end marker is the last byte
      break;
    }
    ASSERT_LE(at + 4, voc.size());
    const std::uint32_t length = Le24(voc, at + 1);
    const std::size_t body = at + 4;
    ASSERT_LE(body + length, voc.size());
    switch (type) {
      case 5:
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(&voc[body])), kDemoText);
        // The length counts the text's closing zero byte too.
        EXPECT_EQ(length, std::strlen(kDemoText) + 1);
        EXPECT_EQ(voc[body + length - 1], 0);
        break;
      case 4:
      case 6:
        EXPECT_EQ(length, 2u);
        if (type == 6) {
          EXPECT_EQ(Le16(voc, body), 1u);  // one repeat: two passes
        }
        break;
      case 1: {
        EXPECT_EQ(voc[body], kDemoTimeConstant);
        // The time constant is 256 - 1000000 / rate: 11025 Hz gives 165.3, stored as 165, which
        // plays at about 10989 Hz.
        EXPECT_EQ(voc[body], 165);
        EXPECT_EQ(voc[body + 1], 0);  // unpacked
        const std::vector<std::uint8_t> tune = ComposeDemoTune();
        // The time constant and the packing byte stand ahead of the samples, hence the 2.
        EXPECT_EQ(length, tune.size() + 2);
        EXPECT_TRUE(std::equal(tune.begin(), tune.end(), voc.begin() + static_cast<std::ptrdiff_t>(body + 2)));
        break;
      }
      case 7:
        EXPECT_EQ(length, 0u);
        break;
    }
    // The length leaves out the 4 header bytes. A 2-byte body in a block at 100 puts the next
    // block at 106; even an empty block moves on by 4, so the walk ends.
    at = body + length;
  }
  // The switch lets unknown types pass; this comparison is what rejects them, along with a
  // missing, repeated or misplaced block.
  EXPECT_EQ(types, (std::vector<int>{5, 4, 6, 1, 7, 0}));
}

TEST_F(MakeDemoTest, WavIsCanonical8BitMonoAt11025Hz) {
  const std::filesystem::path path = *dir_ / "out" / "demo.wav";
  const std::vector<std::uint8_t> wav = ReadBytes(path);
  ASSERT_GE(wav.size(), 44u);
  EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
  EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);  // samples from byte 44 on
  EXPECT_EQ(Le16(wav, 24), 11025u);
  // The RIFF size leaves out the first 8 bytes, the tag and the size field itself.
  EXPECT_EQ(Le16(wav, 4) | (Le16(wav, 6) << 16), wav.size() - 8);

  host::WavData data;
  std::string error;
  ASSERT_TRUE(host::ReadWav(path.string(), &data, &error)) << error;
  EXPECT_EQ(data.rate_hz, 11025u);
  EXPECT_EQ(data.channels, 1);
  EXPECT_EQ(data.bits_per_sample, 8);
  const std::vector<std::uint8_t> tune = ComposeDemoTune();
  EXPECT_EQ(data.declared_data_bytes, tune.size());
  ASSERT_EQ(data.samples.size(), tune.size());
  // A sample of the tune is enough here. Dividing by 128 is exact in a float, so the values can be
  // compared for equality.
  for (std::size_t i = 0; i < tune.size(); i += 997) EXPECT_EQ(data.samples[i], (tune[i] - 128) / 128.0f);
}

TEST_F(MakeDemoTest, FilesAreTheSameBytesEveryRun) {
  std::string error;
  // Written to a sibling folder, so the suite's shared files stay as they were and the teardown
  // removes both sets.
  ASSERT_TRUE(WriteDemoFiles((*dir_ / "again").string(), &error)) << error;
  for (const char* name : {"demo.voc", "demo.wav"}) {
    EXPECT_EQ(ReadBytes(*dir_ / "out" / name), ReadBytes(*dir_ / "again" / name)) << name;
  }
}

}  // namespace
}  // namespace vox::demo
