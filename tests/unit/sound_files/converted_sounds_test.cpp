// Sound files shown converted: which headers count, the decoder's parts joining exactly, the
// cache's entries, and a file that changes while it is converted.
#include <fcntl.h>
#include <sndfile.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/files/converted_sounds.h"
#include "platform/host/files/host_file_system.h"
#include "platform/host/files/sound_cache.h"
#include "platform/host/files/sound_headers.h"
#include "platform/host/media/sound_decoder.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Owns one folder under /tmp for the length of a test. Each test declares it first, so it is
// destroyed last, after the caches and converters that use paths inside it. Keep a single object
// for a folder: a copy would hold the same path and remove the folder when it went.
class TempFolder {
 public:
  TempFolder() {
    // mkdtemp writes the unique letters over the six X characters in place, so this must be a
    // writable array and not a pointer to a literal.
    char pattern[] = "/tmp/vox_sound_files_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() { std::filesystem::remove_all(path_); }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The bytes of a literal, zero bytes in it included.
template <std::size_t N>
Bytes Text(const char (&text)[N]) {
  // N counts the literal's closing zero, which is left out: "fLaC\0\0\0\x22" gives 8 bytes, while
  // a strlen would have stopped at 4.
  return Bytes(text, text + N - 1);
}

// Writes low byte first, as RIFF fields are stored: 0x5622 becomes 0x22, 0x56. The vector must
// already reach at + 1, since nothing here makes it grow.
void Put16(Bytes& b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A WAVE header with a "fmt " chunk of `tag`, `channels` and `bits`, then a data chunk.
Bytes WaveHeader(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits) {
  // These 20 bytes end with the format chunk's length, 16, so the chunk's body starts at offset
  // 20: the tag at 20, the channels at 22, the rate at 24 and the bits at 34. The resize adds that
  // body as zeros, and the fields not set below stay zero.
  Bytes b = Text("RIFF\x24\0\0\0WAVEfmt \x10\0\0\0");
  b.resize(b.size() + 16, 0);
  Put16(b, 20, tag);
  Put16(b, 22, channels);
  Put16(b, 24, 0x5622);  // 22050 Hz
  Put16(b, 34, bits);
  // The data chunk follows at offset 36, so its length field lies at 40 to 43 and its four sample
  // bytes at 44 to 47. The tests below patch the header by these offsets.
  const Bytes data = Text("data\x04\0\0\0\x80\x80\x80\x80");
  b.insert(b.end(), data.begin(), data.end());
  return b;
}

// Three MPEG-1 layer III frames of 128 kbit/s at 44100 Hz (417 bytes each), or `frames` of them.
Bytes MpegFrames(int frames) {
  Bytes b;
  for (int i = 0; i < frames; ++i) {
    // A frame's length follows from its header: 144 * 128000 / 44100 is 417 with the fraction
    // dropped and no padding byte. A reader that steps by this length lands on the next frame's
    // header.
    Bytes frame(417, 0x55);
    frame[0] = 0xFF;
    frame[1] = 0xFB;
    frame[2] = 0x90;
    frame[3] = 0x00;
    b.insert(b.end(), frame.begin(), frame.end());
  }
  return b;
}

// Runs a table of file beginnings through the header check. Each is kept as small as the check
// allows, so a case turns on a single property such as the tag, the channel count or the sample
// width.
TEST(SoundHeadersTest, OnlySoundFilesThePlayersCannotPlayAreConverted) {
  Bytes extensible_8bit_mono = WaveHeader(0xFFFE, 1, 8);
  extensible_8bit_mono[16] = 40;  // a format chunk of 40 bytes, its subformat PCM
  // The format chunk grows from 16 to 40 bytes, so 24 zeros go in at offset 36, where the short
  // chunk ended, and the data chunk moves to 60.
  extensible_8bit_mono.insert(extensible_8bit_mono.begin() + 36, 24, 0);
  // The subformat starts 24 bytes into the format chunk, whose body begins at 20. A 1 there means
  // PCM, so this file counts as the plain 8-bit mono one despite its 0xFFFE tag.
  extensible_8bit_mono[20 + 24] = 1;
  Bytes mpeg_then_junk = MpegFrames(2);
  // After two frames of 417 bytes the third header would be due at offset 834, where 0x12 bytes
  // stand instead. Two matching headers are therefore not enough to call the bytes an MP3.
  mpeg_then_junk.resize(mpeg_then_junk.size() + 500, 0x12);
  Bytes voc = Text("Creative Voice File\x1a\x1a\0\x0a\x01\x29\x11");
  struct Case {
    const char* what;
    Bytes head;
    bool convert;
  } cases[] = {
      {"8-bit mono PCM WAVE", WaveHeader(1, 1, 8), false},
      {"8-bit mono PCM WAVE, extensible", extensible_8bit_mono, false},
      {"16-bit mono WAVE", WaveHeader(1, 1, 16), true},
      {"8-bit stereo WAVE", WaveHeader(1, 2, 8), true},
      {"A-law WAVE", WaveHeader(6, 1, 8), true},
      {"float WAVE", WaveHeader(3, 1, 32), true},
      {"RIFF WAVE without a format chunk", Text("RIFF\x04\0\0\0WAVEdata\x04\0\0\0\x80\x80\x80\x80"), false},
      {"riff in lower case", Text("riff\x04\0\0\0WAVEfmt "), false},
      {"FLAC", Text("fLaC\0\0\0\x22"), true},
      {"Ogg", Text("OggS\0\x02"), true},
      {"AIFF", Text("FORM\0\0\0\x20" "AIFFCOMM"), true},
      {"AIFF-C", Text("FORM\0\0\0\x20" "AIFCFVER"), true},
      {"AU", Text(".snd\0\0\0\x18\xff\xff\xff\xff\0\0\0\x03\0\0\x56\x22\0\0\0\x01"), true},
      {"MP3 with an ID3 tag", Text("ID3\x03\0\0\0\0\x10\x00"), true},
      {"ID3 with a size byte over 7 bits", Text("ID3\x03\0\0\0\x80\x10\x00"), false},
      {"three MPEG frames", MpegFrames(3), true},
      {"two MPEG frames, then other bytes", mpeg_then_junk, false},
      {"VOC", voc, false},
      {"raw bytes", Bytes(1000, 0x80), false},
      {"nothing", Bytes(), false},
  };
  // The second argument is the whole file's length, given here as four bytes more than the head,
  // so the check sees only the beginning of a longer file.
  for (const Case& c : cases)
    EXPECT_EQ(host::CheckSoundHeader(c.head, c.head.size() + 4).convert, c.convert) << c.what;
}

TEST(SoundHeadersTest, AWaveWhoseDataChunkClaimsMoreThanTheFileHoldsSaysSo) {
  Bytes wave = WaveHeader(1, 2, 16);
  // Sets the data chunk's length field to 0xFFFFFFFF. The file is 48 bytes long and its samples
  // start at 44, so only 4 bytes are really present.
  wave[40] = wave[41] = wave[42] = wave[43] = 0xFF;
  const host::SoundHeaderCheck check = host::CheckSoundHeader(wave, wave.size());
  EXPECT_TRUE(check.convert);
  EXPECT_EQ(check.data_claimed, 0xFFFFFFFFu);
  EXPECT_EQ(check.data_present, 4u);
}

// A file of `seconds` of a stereo tone written by libsndfile in `format`.
void WriteTone(const std::string& path, int format, int rate, double seconds) {
  // Returns nothing because the ASSERT macros below need a void function. A failed one leaves this
  // helper only, and the calling test goes on.
  SF_INFO info{};
  info.samplerate = rate;
  info.channels = 2;
  info.format = format;
  SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
  const auto frames = static_cast<std::size_t>(seconds * rate);
  std::vector<float> samples(frames * 2);
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    // Samples are interleaved, left at 2 * i and right at 2 * i + 1. The peaks stay at 0.5 on the
    // left and 0.3 on the right, so neither the write nor a mix to mono can clip.
    samples[2 * i] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t) + 0.1 * std::sin(2 * M_PI * 3000 * t));
    samples[2 * i + 1] = static_cast<float>(0.3 * std::sin(2 * M_PI * 660 * t));
  }
  ASSERT_EQ(sf_writef_float(file, samples.data(), static_cast<sf_count_t>(frames)), static_cast<sf_count_t>(frames));
  sf_close(file);
}

// Opens the file for one decoding and closes it again, with the work split into `parts`. The
// default limit of 2^30 samples is far above the roughly two million that the longest tone here
// gives.
host::DecodedSound Decode(const std::string& path, unsigned parts, std::uint64_t max = 1ull << 30) {
  const int fd = open(path.c_str(), O_RDONLY);
  host::DecodedSound sound = host::DecodeSound(fd, max, parts);
  close(fd);
  return sound;
}

// Decodes each file once in one piece and once in six and compares them sample by sample. Forty
// seconds give each part several seconds of its own, and a sample lost or doubled at a join would
// shift what follows it.
TEST(SoundDecoderTest, PartsDecodedAtOnceJoinAsOneDecodedWhole) {
  TempFolder folder;
  struct Case {
    const char* name;
    int format, rate;
    std::uint32_t shown_rate;
    int max_steps_apart;  // resampled parts start their filter anew: a rounding may differ
  } cases[] = {
      {"tone.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 44100, 0},
      {"tone.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, 44100, 44100, 0},
      {"tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 44100, 0},
      {"tone96.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 96000, 48000, 1},
  };
  for (const Case& c : cases) {
    const std::string path = folder.path() + "/" + c.name;
    WriteTone(path, c.format, c.rate, 40);
    const host::DecodedSound whole = Decode(path, 1);
    const host::DecodedSound parts = Decode(path, 6);
    EXPECT_TRUE(whole.decoded && parts.decoded) << c.name << whole.problem << parts.problem;
    EXPECT_EQ(whole.rate_hz, c.shown_rate) << c.name;
    EXPECT_EQ(whole.samples.size(), static_cast<std::size_t>(40 * c.shown_rate)) << c.name;
    // Stops the test on unequal lengths, since the loop below indexes both vectors by the first
    // one's size.
    ASSERT_EQ(whole.samples.size(), parts.samples.size()) << c.name;
    std::size_t differing = 0;
    int farthest = 0;
    for (std::size_t i = 0; i < whole.samples.size(); ++i) {
      const int apart = std::abs(whole.samples[i] - parts.samples[i]);
      differing += apart != 0;
      farthest = std::max(farthest, apart);
    }
    EXPECT_LE(farthest, c.max_steps_apart) << c.name;
    // At most one sample in 10000 may differ: 192 of the 1920000 in the 96000 Hz case. For the
    // other files the check above already demands no difference at all.
    EXPECT_LE(differing, whole.samples.size() / 10000) << c.name;
  }
}

// Without the encoder's header in its first frame libsndfile guesses an MP3's length from the
// first frame's bit rate, far too short for a variable rate: the decoder reads to the end.
TEST(SoundDecoderTest, AnMp3WithoutItsLengthHeaderIsDecodedToItsEnd) {
  TempFolder folder;
  const std::string path = folder.path() + "/tone.mp3";
  WriteTone(path, SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 20);
  std::ifstream in(path, std::ios::binary);
  const Bytes whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(whole.size(), 4u);
  ASSERT_EQ(whole[0], 0xFF);  // a frame first, no tag
  static constexpr int kKbps[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  // The length of the first frame, from its third header byte: the upper four bits choose the bit
  // rate and bit 1 adds a padding byte. At 128 kbit/s this is 417, or 418 with padding. Cutting
  // exactly there leaves a file that starts on a frame header.
  const std::size_t first_frame = 144 * 1000 * kKbps[whole[2] >> 4] / 44100 + ((whole[2] >> 1) & 1);
  const std::string stripped = folder.path() + "/stripped.mp3";
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // Decode opens the file.
  std::ofstream(stripped, std::ios::binary)
      .write(reinterpret_cast<const char*>(whole.data() + first_frame),
             static_cast<std::streamsize>(whole.size() - first_frame));
  const host::DecodedSound sound = Decode(stripped, 8);
  EXPECT_TRUE(sound.decoded) << sound.problem;
  // The tolerance of 3000 samples, about 0.07 s, leaves room for a few MPEG frames of 1152 samples
  // at the ends. A length guessed far too short would miss it widely.
  EXPECT_NEAR(static_cast<double>(sound.samples.size()), 20.0 * 44100, 3000);
  EXPECT_TRUE(sound.problem.empty()) << sound.problem;
}

// Rates from 1000 to 55000 Hz pass unchanged. Others are divided or multiplied by a whole number
// until they fit: 192000 / 4 is 48000, and 300 * 4 is 1200.
TEST(SoundDecoderTest, RatesOutsideThePlayersRangeAreShownInsideIt) {
  EXPECT_EQ(host::ShownRate(44100), 44100u);
  EXPECT_EQ(host::ShownRate(55000), 55000u);
  EXPECT_EQ(host::ShownRate(1000), 1000u);
  EXPECT_EQ(host::ShownRate(96000), 48000u);
  EXPECT_EQ(host::ShownRate(88200), 44100u);
  EXPECT_EQ(host::ShownRate(192000), 48000u);
  EXPECT_EQ(host::ShownRate(500), 1000u);
  EXPECT_EQ(host::ShownRate(300), 1200u);
}

// Halves a 40-second FLAC file and decodes it in eight parts, some of which would begin beyond the
// cut. What is kept must be the sound up to the cut, with a message naming both the stopping point
// and the full length.
TEST(SoundDecoderTest, ACutFlacGivesItsFirstPartAndSaysWhereItStopped) {
  TempFolder folder;
  const std::string path = folder.path() + "/cut.flac";
  WriteTone(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 40);
  truncate(path.c_str(), std::filesystem::file_size(path) / 2);
  const host::DecodedSound sound = Decode(path, 8);
  EXPECT_TRUE(sound.decoded);
  // Half the bytes need not hold exactly half the time, so 10 to 30 seconds are accepted around
  // the expected 20.
  EXPECT_GT(sound.samples.size(), 10u * 44100);
  EXPECT_LT(sound.samples.size(), 30u * 44100);
  EXPECT_NE(sound.problem.find("decoding stopped at 0:"), std::string::npos) << sound.problem;
  // The full length of 40 seconds can still be told, because a FLAC file states it in its header
  // at the front, which the cut leaves in place.
  EXPECT_NE(sound.problem.find(" of 0:40.0"), std::string::npos) << sound.problem;
  // At most max_samples come out: the rest is not decoded.
  const host::DecodedSound some = Decode(folder.path() + "/cut.flac", 8, 1000);
  EXPECT_EQ(some.samples.size(), 1000u);
  EXPECT_TRUE(some.cut);
}

TEST(SoundCacheTest, EntriesComeBackWholeOrNotAtAll) {
  TempFolder folder;
  // Neither "deep" nor "cache" exists yet, so storing has to create the whole path.
  host::SoundCache cache(folder.path() + "/deep/cache");
  const host::SoundFileKey key{"/music/song.flac", 1234, 5678};
  // Larger than the pieces the checksum is read in, and not a whole number of its blocks.
  Bytes image(600001);
  // i * 7 alone repeats every 256 bytes. Adding i / 1000 shifts the pattern along the image, so
  // pieces read twice or in the wrong order show up in the comparison.
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + i / 1000);
  cache.Store(key, "song.flac: converted", image);
  std::optional<host::CachedSound> found = cache.Find(key);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->image->All(), image);
  EXPECT_EQ(found->note, "song.flac: converted");
  // The same path with another size or time: the file changed, the entry is not its.
  EXPECT_FALSE(cache.Find({"/music/song.flac", 1235, 5678}));
  EXPECT_FALSE(cache.Find({"/music/song.flac", 1234, 5679}));
  EXPECT_FALSE(cache.Find({"/music/other.flac", 1234, 5678}));
  // The lookups that missed must have left the stored entry alone.
  EXPECT_TRUE(cache.Find(key));

  // A byte changed, or the entry cut: nothing, and the entry is gone.
  const std::string entry = std::filesystem::directory_iterator(folder.path() + "/deep/cache")->path();
  {
    // Opened for reading and writing together, because writing alone would empty the file first.
    // Only the one byte at 500000 is replaced, and the length stays as it was.
    std::fstream file(entry, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(500000);
    file.put('\x43');
  }
  EXPECT_FALSE(cache.Find(key));
  EXPECT_FALSE(std::filesystem::exists(entry));
  cache.Store(key, "song.flac: converted", image);
  truncate(entry.c_str(), 100);
  EXPECT_FALSE(cache.Find(key));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(SoundCacheTest, TheEntriesUsedLongestAgoGoFirstBeyondTheLimit) {
  TempFolder folder;
  // The limit holds two entries of 1000 bytes with room for what is stored beside the image, but
  // not three.
  host::SoundCache cache(folder.path(), 2500);
  const Bytes image(1000, 1);
  const host::SoundFileKey a{"/a", 1, 1}, b{"/b", 1, 1}, c{"/c", 1, 1};
  cache.Store(a, "", image);
  cache.Store(b, "", image);
  // Used after b was written, so b is the oldest when c comes.
  usleep(20000);
  ASSERT_TRUE(cache.Find(a));
  cache.Store(c, "", image);
  EXPECT_TRUE(cache.Find(a));
  EXPECT_FALSE(cache.Find(b));
  EXPECT_TRUE(cache.Find(c));
  // Nothing to write in: nothing kept, and no failure.
  host::SoundCache nowhere("/dev/null/cache");
  // /dev/null is not a folder, so no folder can be made beneath it, whatever rights the test runs
  // with.
  nowhere.Store(a, "", image);
  EXPECT_FALSE(nowhere.Find(a));
}

// A decoder that makes sound of the file's first byte, and rewrites the file during its first
// call: the conversion that is kept is the one of the file as it is afterwards.
TEST(ConvertedSoundsTest, AFileThatChangesWhileConvertingIsShownAsItIsAfterwards) {
  TempFolder folder;
  const std::string path = folder.path() + "/song.flac";
  std::ofstream(path, std::ios::binary) << "fLaC" << std::string(100, 'a');
  int calls = 0;
  const host::ConvertedSounds::Decoder decoder = [&](int fd, std::uint64_t) {
    // Rewrites the same file in place, so the descriptor already open reads the new bytes. The
    // length goes from 104 to 204, which shows the change even if both writes fall within one tick
    // of the file time.
    if (calls++ == 0) std::ofstream(path, std::ios::binary) << "fLaC" << std::string(200, 'b');
    char last = 0;
    // Offset 10 lies behind the four-byte "fLaC" mark, among the repeated letters.
    pread(fd, &last, 1, 10);
    host::DecodedSound sound;
    sound.decoded = true;
    sound.format = "FLAC";
    sound.source_rate_hz = sound.rate_hz = 8000;
    sound.channels = 1;
    sound.samples.assign(10, static_cast<std::uint8_t>(last));
    return sound;
  };
  const std::string cache_folder = folder.path() + "/cache";
  // The word struct is needed here, because stat is also the name of the function called below.
  struct stat info {};
  {
    host::ConvertedSounds converted(1 << 20, host::SoundCache(cache_folder), decoder);
    // Taken before the conversion, so Shown is handed the size and time of the old file, which
    // stop being true during the first decoder call.
    stat(path.c_str(), &info);
    const host::ShownBytes shown = converted.Shown(path, info);
    ASSERT_TRUE(shown);
    // A 44-byte WAVE header and the decoder's ten samples.
    EXPECT_EQ(shown->size(), 54u);
    EXPECT_EQ(shown->All().back(), 'b');
    // One call for the file that changed and one for it as it then was. The conversion thrown away
    // leaves no note, so a single note follows.
    EXPECT_EQ(calls, 2);
    ASSERT_EQ(converted.TakeNotes().size(), 1u);
  }
  // The cache holds the new file's conversion, which the next start takes without decoding.
  stat(path.c_str(), &info);
  host::ConvertedSounds again(1 << 20, host::SoundCache(cache_folder), decoder);
  const host::ShownBytes shown = again.Shown(path, info);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->All().back(), 'b');
  EXPECT_EQ(calls, 2);
}

// A conversion cut at a small memory is not kept: a run with more memory converts it whole.
TEST(ConvertedSoundsTest, AConversionCutAtTheMemoryIsNotKept) {
  TempFolder folder;
  const std::string path = folder.path() + "/song.flac";
  std::ofstream(path, std::ios::binary) << "fLaC" << std::string(100, 'a');
  int calls = 0;
  const host::ConvertedSounds::Decoder decoder = [&](int, std::uint64_t max_samples) {
    ++calls;
    host::DecodedSound sound;
    sound.decoded = true;
    sound.format = "FLAC";
    sound.source_rate_hz = sound.rate_hz = 8000;
    sound.channels = 1;
    sound.samples.assign(std::min<std::uint64_t>(max_samples, 1000), 0x80);
    // Tells the converter that the limit ended the sound and not the file. With a limit of 100,
    // 100 of the 1000 samples come out and this is true.
    sound.cut = max_samples < 1000;
    return sound;
  };
  const std::string cache_folder = folder.path() + "/cache";
  struct stat info {};
  stat(path.c_str(), &info);
  {
    host::ConvertedSounds small(100, host::SoundCache(cache_folder), decoder);
    // The limit of 100 counts samples alone, and the 44-byte header comes on top. At 8000 Hz that
    // is 0.0125 s, which the note shows as 0:00.0.
    EXPECT_EQ(small.Shown(path, info)->size(), 44u + 100);
    EXPECT_NE(small.TakeNotes()[0].find("; only the first 0:00.0 converted"), std::string::npos);
  }
  {
    host::ConvertedSounds large(1 << 20, host::SoundCache(cache_folder), decoder);
    EXPECT_EQ(large.Shown(path, info)->size(), 44u + 1000);
  }
  host::ConvertedSounds again(1 << 20, host::SoundCache(cache_folder), decoder);
  EXPECT_EQ(again.Shown(path, info)->size(), 44u + 1000);
  // The small run and the large one each decoded. The third found the large run's whole conversion
  // in the cache, so it added no call.
  EXPECT_EQ(calls, 2);
}

// Follows one FLAC file through the DOS calls a program would use. Lookup, reading and seeking
// must agree on the converted size, or a program that trusts the directory would read the wrong
// amount.
TEST(ConvertedSoundsTest, TheDriveShowsTheConvertedFileToLookUpOpenReadAndSeek) {
  TempFolder folder;
  const std::string path = folder.path() + "/tone.flac";
  WriteTone(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1);
  host::ConvertedSounds converted(1 << 20, host::SoundCache(""));
  host::HostFileSystem files;
  files.ShowSoundsConverted(&converted);
  std::string dos = "C:" + path;
  // The DOS path is the host path with a drive letter in front and its slashes turned round, so
  // "/tmp/x" becomes "C:\tmp\x".
  for (char& c : dos) c = c == '/' ? '\\' : c;
  pc::FindRecord found;
  ASSERT_EQ(files.FindFirst(dos, pc::kFindRegularFiles, found), pc::DosError::kNone);
  // One second of stereo at 8000 Hz becomes 8000 mono samples of one byte each behind the header.
  // The size is that of the converted sound, not of the FLAC file on the disk.
  EXPECT_EQ(found.size, 44 + 8000);
  std::uint16_t handle = 0;
  ASSERT_EQ(files.Open(dos, pc::kOpenReadDenyWrite, handle), pc::DosError::kNone);
  std::uint8_t head[44];
  std::uint16_t got = 0;
  ASSERT_EQ(files.Read(handle, head, got), pc::DosError::kNone);
  EXPECT_EQ(got, 44);
  EXPECT_EQ(std::memcmp(head, "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(head + 8, "WAVEfmt ", 8), 0);
  // The rate is stored low byte first: 8000 is 0x1F40, so 0x40 stands at 24 and 0x1F at 25.
  EXPECT_EQ(head[24] | head[25] << 8, 8000);
  EXPECT_EQ(head[34], 8);  // bits a sample
  std::uint32_t position = 0;
  ASSERT_EQ(files.Seek(handle, -10, pc::kSeekFromEnd, position), pc::DosError::kNone);
  EXPECT_EQ(position, 44u + 8000 - 10);
  std::uint8_t tail[100];
  ASSERT_EQ(files.Read(handle, tail, got), pc::DosError::kNone);
  // Asking for 100 bytes with 10 left is no error. The read succeeds and the count says how many
  // came.
  EXPECT_EQ(got, 10);
  EXPECT_EQ(files.Close(handle), pc::DosError::kNone);
  // The first Close gave the handle up, so a second one has to be refused.
  EXPECT_EQ(files.Close(handle), pc::DosError::kInvalidHandle);
  const std::vector<std::string> notes = converted.TakeNotes();
  // The lookup, the open and the reads all used the same conversion, so it is reported once.
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0], "tone.flac: FLAC, 8000 Hz, 16-bit stereo, shown to the program as 8-bit mono at 8000 Hz");
}

}  // namespace
