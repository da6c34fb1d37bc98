#pragma once
// 16-bit PCM WAVE files: a writer for the `audio=wav:PATH` sink, and a small reader for tests
// and tools.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace host {

// Writes mono or stereo 16-bit PCM. The header's sizes are brought up to date after every
// second of audio and at Close (or destruction), and the data goes straight to the file with
// no buffering of our own, so the file is valid at every end of the program and, if the
// process is killed, holds everything up to its last full second. A write that fails (a full
// disk, the format's 4 GiB limit) leaves the file with the whole frames written before it.
class WavWriter {
 public:
  // The RIFF size field is 32 bits: the most data a file can hold.
  static constexpr std::uint64_t kFormatMaxDataBytes = 0xFFFFFFFFull - 36;

  // `max_data_bytes` lower than the format's limit is for tests of what happens at the limit.
  explicit WavWriter(std::uint64_t max_data_bytes = kFormatMaxDataBytes) : max_data_bytes_(max_data_bytes) {}
  ~WavWriter();
  WavWriter(const WavWriter&) = delete;
  WavWriter& operator=(const WavWriter&) = delete;

  // Creates (or truncates) the file. On failure returns false and error() tells why. With
  // `append`, a WAV file of ours of the same rate and channels goes on at its end instead.
  bool Open(const std::string& path, std::uint32_t rate_hz, int channels, bool append = false);
  // Appends interleaved samples (frames x channels); a value beyond -1..1 is clipped.
  bool Write(std::span<const float> samples);
  // Rewrites the header and closes the file; false when a write failed on the way.
  bool Close();

  bool is_open() const { return fd_ >= 0; }
  const std::string& error() const { return error_; }
  std::uint64_t frames_written() const { return frames_written_; }

 private:
  bool WriteHeader();
  bool OpenAtEnd();  // false: not a file of ours to go on with
  bool Fail(const std::string& what);

  int fd_ = -1;
  std::string path_;
  std::string error_;
  std::uint32_t rate_hz_ = 0;
  int channels_ = 0;
  std::uint64_t max_data_bytes_;
  std::uint64_t frames_written_ = 0;
  std::uint64_t frames_at_header_ = 0;  // what the header on disk covers
  std::vector<std::uint8_t> buffer_;    // converted samples of one Write
};

// One sample from -1..1 as a 16-bit PCM value: clipped, rounded to nearest (halves away from
// zero); NaN becomes 0. The 0.5 added takes the sign of the value, which rounds -0 to 0 as
// well; the WAV writer does the same eight samples at a time.
inline std::int16_t FloatToPcm16(float value) {
  const float number = value == value ? value : 0.0f;
  const float clipped = std::min(std::max(number, -1.0f), 1.0f) * 32767.0f;
  return static_cast<std::int16_t>(clipped + std::copysign(0.5f, clipped));
}

// A WAVE file read back: 8-bit unsigned or 16-bit signed PCM.
struct WavData {
  std::uint32_t rate_hz = 0;
  int channels = 0;
  int bits_per_sample = 0;
  std::uint32_t declared_data_bytes = 0;  // the data chunk's size as the header says
  std::uint64_t present_data_bytes = 0;   // what the file holds after the data chunk's header
  std::vector<float> samples;             // interleaved, -1..1, the declared part that is present
};

// Reads `path`; on failure returns false and sets *error.
bool ReadWav(const std::string& path, WavData* out, std::string* error);

}  // namespace host
