/*
 * Tests the conversion of float samples to 16 bits and the WAV writer, mostly by reading its files
 * back. A round trip opens, writes and closes a file, then compares what ReadWav returns with the
 * FloatToPcm16 value of each sample over 32768. Other tests append to a file, provoke errors, or
 * stop the writer midway and check that the file left behind still reads. Where the process itself
 * must be killed or limited, a forked child does the writing and the parent looks at how it ended
 * before it reads the file.
 */
#include "platform/host/sound/wav_writer.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <vector>

namespace host {
namespace {

class WavWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test's name give each test a folder of its own, so tests run in
    // parallel don't remove each other's files.
    dir_ = std::filesystem::temp_directory_path() / ("wav_writer_test_" + std::to_string(::getpid()) + "_" +
                                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string PathOf(const char* name) const { return (dir_ / name).string(); }

  std::filesystem::path dir_;
};

TEST(FloatToPcm16, ClipsAndRoundsHalvesAwayFromZero) {
  // The scale is 32767 both ways, so -1 gives -32767 and -32768 does not occur here. A half gives
  // 16383.5, which rounds to 16384, and its negative to -16384.
  const struct {
    float in;
    std::int16_t out;
  } cases[] = {
      {0.0f, 0},
      {1.0f, 32767},
      {-1.0f, -32767},
      {1.5f, 32767},
      {-7.0f, -32767},
      {0.5f, 16384},
      {-0.5f, -16384},
      {1.0f / 32767, 1},
      {0.4f / 32767, 0},
      {std::numeric_limits<float>::quiet_NaN(), 0},
      {std::numeric_limits<float>::infinity(), 32767},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToPcm16(c.in), c.out) << c.in;
}

TEST_F(WavWriterTest, MonoAndStereoReadBack) {
  for (int channels : {1, 2}) {
    const std::string path = PathOf(channels == 1 ? "mono.wav" : "stereo.wav");
    std::vector<float> samples;
    // The 1.2 takes the peaks past full scale, so clipped samples go through the file as well.
    for (int i = 0; i < 3000 * channels; ++i) samples.push_back(std::sin(static_cast<float>(i) * 0.01f) * 1.2f);
    WavWriter writer;
    ASSERT_TRUE(writer.Open(path, 22050, channels)) << writer.error();
    // Several writes of uneven size, as an audio callback would give them.
    ASSERT_TRUE(writer.Write(std::span<const float>(samples).first(1000 * channels)));
    ASSERT_TRUE(writer.Write(std::span<const float>(samples).subspan(1000 * channels)));
    // Counts frames, not samples: 3000 for mono and stereo alike.
    EXPECT_EQ(writer.frames_written(), 3000u);
    ASSERT_TRUE(writer.Close()) << writer.error();

    WavData data;
    std::string error;
    ASSERT_TRUE(ReadWav(path, &data, &error)) << error;
    EXPECT_EQ(data.rate_hz, 22050u);
    EXPECT_EQ(data.channels, channels);
    EXPECT_EQ(data.bits_per_sample, 16);
    EXPECT_EQ(data.declared_data_bytes, 3000u * 2 * channels);
    EXPECT_EQ(data.present_data_bytes, data.declared_data_bytes);
    ASSERT_EQ(data.samples.size(), samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
      // Written with a scale of 32767 but read with 32768, so 1.0 comes back as 32767/32768. The
      // expected value therefore goes through FloatToPcm16 rather than being the input.
      ASSERT_EQ(data.samples[i], FloatToPcm16(samples[i]) / 32768.0f) << i;
    }
    // A 44-byte header, the samples, and nothing after them.
    EXPECT_EQ(std::filesystem::file_size(path), 44 + data.declared_data_bytes);
  }
}

// A list's later runs write on at the end of the file of the first; a file that is not such a
// WAV of the same format is begun anew.
TEST_F(WavWriterTest, AppendingGoesOnAtTheEndOfAFileOfTheSameFormat) {
  const std::string path = PathOf("list.wav");
  const std::vector<float> first(1000, 0.25f), second(500, -0.5f);
  WavWriter writer;
  ASSERT_TRUE(writer.Open(path, 8000, 1, true)) << writer.error();  // nothing there yet: made
  ASSERT_TRUE(writer.Write(first) && writer.Close());
  ASSERT_TRUE(writer.Open(path, 8000, 1, true)) << writer.error();
  // After an appending open the count includes the frames already in the file.
  EXPECT_EQ(writer.frames_written(), 1000u);
  ASSERT_TRUE(writer.Write(second) && writer.Close());
  WavData data;
  std::string error;
  ASSERT_TRUE(ReadWav(path, &data, &error)) << error;
  ASSERT_EQ(data.samples.size(), 1500u);
  // Samples 999 and 1000 lie on either side of the join, so a lost or overwritten frame there
  // would show.
  EXPECT_EQ(data.samples[999], FloatToPcm16(0.25f) / 32768.0f);
  EXPECT_EQ(data.samples[1000], FloatToPcm16(-0.5f) / 32768.0f);
  // Another rate: a file of its own.
  ASSERT_TRUE(writer.Open(path, 11025, 1, true) && writer.Write(second) && writer.Close());
  ASSERT_TRUE(ReadWav(path, &data, &error)) << error;
  EXPECT_EQ(data.rate_hz, 11025u);
  // 500 rather than 2000: the file of the other rate was replaced, not continued.
  EXPECT_EQ(data.samples.size(), 500u);
}

TEST_F(WavWriterTest, ErrorsAreReportedNotThrown) {
  WavWriter writer;
  // Open does not make missing parent folders. The writer stays closed after the failure, and a
  // Write to it returns false.
  EXPECT_FALSE(writer.Open(PathOf("no/such/folder/out.wav"), 48000, 2));
  EXPECT_NE(writer.error().find("no/such/folder/out.wav"), std::string::npos) << writer.error();
  EXPECT_FALSE(writer.is_open());
  const float frame[2] = {0.0f, 0.0f};
  EXPECT_FALSE(writer.Write(frame));
  EXPECT_FALSE(writer.Open(PathOf("three.wav"), 48000, 3));

  ASSERT_TRUE(writer.Open(PathOf("odd.wav"), 48000, 2));
  const float one_and_a_half[3] = {0.1f, 0.2f, 0.3f};
  EXPECT_FALSE(writer.Write(one_and_a_half));  // not a whole stereo frame
  WavData data;
  std::string error;
  EXPECT_FALSE(ReadWav(PathOf("missing.wav"), &data, &error));
  EXPECT_NE(error.find("missing.wav"), std::string::npos);
}

TEST_F(WavWriterTest, AKilledWriterLeavesAValidFileUpToItsLastSecond) {
  const std::string path = PathOf("killed.wav");
  constexpr std::uint32_t kRate = 8000;
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child must leave by the signal or by _exit; returning would run the rest of the tests, and
  // the teardown, a second time.
  if (child == 0) {
    WavWriter writer;
    if (!writer.Open(path, kRate, 2)) ::_exit(3);
    std::vector<float> block(2 * 100, 0.25f);
    // 120 blocks of 100 frames are 12000 frames, at 4 bytes each 48000 bytes of samples.
    for (int i = 0; i < 120; ++i) writer.Write(block);  // 1.5 s, never closed
    ::raise(SIGKILL);
    ::_exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // A child that could not open the file exits with 3, which is not a signal, so it fails here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "child exit code " << WEXITSTATUS(status);

  WavData data;
  std::string error;
  ASSERT_TRUE(ReadWav(path, &data, &error)) << error;
  EXPECT_EQ(data.present_data_bytes, 12000u * 4);  // every sample reached the file
  EXPECT_GE(data.declared_data_bytes, kRate * 4);  // the header covers at least 1 s
  EXPECT_LE(data.declared_data_bytes, data.present_data_bytes);
  // The reader goes by the size in the header, not by the bytes present, at 2 bytes a sample.
  EXPECT_EQ(data.samples.size(), data.declared_data_bytes / 2);
  EXPECT_EQ(data.samples.front(), FloatToPcm16(0.25f) / 32768.0f);
}

// A write that fails (a file size limit standing in for a full disk, and the format's size
// limit brought down) says so, and the file keeps the whole frames written before it.
TEST_F(WavWriterTest, AFailedWriteLeavesAValidFileOfTheFramesBefore) {
  const std::vector<float> block(2 * 1000, 0.25f);  // 1000 stereo frames, 4000 bytes
  {
    // With a limit of 10000 bytes, two blocks of 4000 fit and the third does not.
    WavWriter writer(10000);
    ASSERT_TRUE(writer.Open(PathOf("limit.wav"), 8000, 2));
    EXPECT_TRUE(writer.Write(block));
    EXPECT_TRUE(writer.Write(block));
    EXPECT_FALSE(writer.Write(block));
    EXPECT_NE(writer.error().find("size limit"), std::string::npos) << writer.error();
    // Close reports the earlier failure, even though the file it leaves can be read.
    EXPECT_FALSE(writer.Close());
  }
  const std::string full = PathOf("full.wav");
  // The size limit is set in a child because it holds for the whole process, and a lowered hard
  // limit cannot normally be raised again.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);  // so the write answers EFBIG, as a full disk answers ENOSPC
    const rlimit limit{10000, 10000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    WavWriter writer;
    if (!writer.Open(full, 8000, 2)) ::_exit(4);
    bool failed = false;
    // With the header the file is 8044 bytes after two blocks; the third would take it to 12044,
    // past the limit.
    for (int i = 0; i < 5 && !failed; ++i) failed = !writer.Write(block);
    // Each exit code names the step that went wrong: 3 the limit, 4 the open, 5 no failed write or
    // a message without the system's reason.
    if (!failed || writer.error().find(std::strerror(EFBIG)) == std::string::npos) ::_exit(5);
    // _exit runs no destructors, so the writer has to be closed by hand first.
    writer.Close();
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);
  for (const std::string& path : {PathOf("limit.wav"), full}) {
    WavData data;
    std::string error;
    ASSERT_TRUE(ReadWav(path, &data, &error)) << error;
    EXPECT_EQ(data.declared_data_bytes, 8000u) << path;
    // The system may store part of the third block before it refuses the rest; exactly 8000 bytes
    // present means no such piece is left.
    EXPECT_EQ(data.present_data_bytes, 8000u) << path;
  }
}

}  // namespace
}  // namespace host
