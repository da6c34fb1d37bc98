/*
 * Turns float samples into a 16-bit PCM WAV file that stays readable while it grows, and reads WAV
 * files back into floats. Open leaves the descriptor's offset at the end of the data; Write
 * appends there, while WriteHeader uses pwrite at offset 0, which does not move that offset. The
 * header's sizes, the size limit and the cut after a failed write all come from frames_written_,
 * so Write raises it only once a whole block is out. A failure's message stays in error_, which
 * only Open clears, and makes Close return false.
 */
#include "platform/host/sound/wav_writer.h"

#include <fcntl.h>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace host {
namespace {

// 12 bytes of RIFF and WAVE, 24 of fmt chunk and 8 of data chunk header. The RIFF size does not
// count its own first 8 bytes, so it is 36 plus the data: above 4294967259 data bytes the field
// would wrap.
constexpr std::size_t kHeaderBytes = 44;
static_assert(WavWriter::kFormatMaxDataBytes == 0xFFFFFFFFull - (kHeaderBytes - 8));

// Stores the low 16 bits and drops the rest; a negative sample arrives as its two's complement, so
// -2 goes out as FE FF.
void PutLe16(std::uint8_t* at, std::uint32_t value) {
  at[0] = static_cast<std::uint8_t>(value);
  at[1] = static_cast<std::uint8_t>(value >> 8);
}

void PutLe32(std::uint8_t* at, std::uint32_t value) {
  PutLe16(at, value & 0xFFFF);
  PutLe16(at + 2, value >> 16);
}

std::uint32_t GetLe16(const std::uint8_t* at) { return at[0] | (at[1] << 8); }
std::uint32_t GetLe32(const std::uint8_t* at) { return GetLe16(at) | (GetLe16(at + 2) << 16); }

// Goes on after a short write until everything is out. With `positioned` it writes at `offset` and
// leaves the descriptor's own offset alone; otherwise `offset` is ignored. On false, errno still
// tells the cause.
bool WriteAll(int fd, const std::uint8_t* data, std::size_t size, off_t offset, bool positioned) {
  while (size > 0) {
    const ssize_t done = positioned ? ::pwrite(fd, data, size, offset) : ::write(fd, data, size);
    if (done < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
    offset += done;
  }
  return true;
}

// The samples as 16-bit little-endian PCM (FloatToPcm16 each) at `out`. Every sample of a WAV
// file passes here: on x86 eight at a time in SSE2, the same operations in the same order.
void PutPcm16(std::span<const float> samples, std::uint8_t* out) {
  // Shared by both loops: the SSE2 loop stops at the last full eight and the scalar loop takes the
  // rest, so 19 samples go as 16 and 3.
  std::size_t i = 0;
#if defined(__SSE2__)
  const __m128 low = _mm_set1_ps(-1.0f), high = _mm_set1_ps(1.0f), scale = _mm_set1_ps(32767.0f);
  const __m128 half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.0f);
  auto convert = [&](__m128 value) {
    const __m128 number = _mm_and_ps(value, _mm_cmpeq_ps(value, value));  // NaN: 0
    const __m128 clipped = _mm_mul_ps(_mm_min_ps(_mm_max_ps(number, low), high), scale);
    // Truncation after adding 0.5 with the value's sign rounds halves away from zero: 0.5 becomes
    // 16383.5, then 16384, and -0.5 becomes -16384. Full scale gives 32767.5, cut to 32767, so the
    // pack below never has to saturate.
    return _mm_cvttps_epi32(_mm_add_ps(clipped, _mm_or_ps(_mm_and_ps(clipped, sign), half)));
  };
  for (; i + 8 <= samples.size(); i += 8) {
    const __m128i first = convert(_mm_loadu_ps(&samples[i]));
    const __m128i second = convert(_mm_loadu_ps(&samples[i + 4]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), _mm_packs_epi32(first, second));  // x86: little-endian
  }
#endif
  for (; i < samples.size(); ++i) PutLe16(out + 2 * i, static_cast<std::uint16_t>(FloatToPcm16(samples[i])));
}

}  // namespace

WavWriter::~WavWriter() { Close(); }

bool WavWriter::Fail(const std::string& what) {
  error_ = what;
  return false;
}

// With `append`, a file that OpenAtEnd turns down is created anew or truncated by the open further
// down, so its old content is lost.
bool WavWriter::Open(const std::string& path, std::uint32_t rate_hz, int channels, bool append) {
  // Finishes a file still open from an earlier Open. The error is cleared afterwards because Close
  // may set one that belongs to that file.
  Close();
  error_.clear();
  // channels_ is a divisor in Write and, through block_align, in OpenAtEnd, so 0 must not get past
  // here.
  if (channels != 1 && channels != 2) return Fail("WAV output needs 1 or 2 channels");
  if (rate_hz == 0) return Fail("WAV output needs a rate above 0");
  path_ = path;
  rate_hz_ = rate_hz;
  channels_ = channels;
  frames_written_ = 0;
  frames_at_header_ = 0;
  if (append && OpenAtEnd()) return true;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd_ < 0) return Fail("cannot open " + path + ": " + std::strerror(errno));
  if (!WriteHeader()) {
    ::close(fd_);
    fd_ = -1;
    return false;
  }
  // The header went out with pwrite, so the offset is still 0; without this seek the first samples
  // would overwrite the header.
  if (::lseek(fd_, static_cast<off_t>(kHeaderBytes), SEEK_SET) < 0) {
    ::close(fd_);
    fd_ = -1;
    return Fail("cannot seek in " + path + ": " + std::strerror(errno));
  }
  return true;
}

// Leaves the file open at its end only if the header matches this writer's layout, rate and
// channels. There is no O_CREAT, so a missing file returns false and Open creates it.
bool WavWriter::OpenAtEnd() {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
  if (fd_ < 0) return false;
  std::uint8_t header[kHeaderBytes];
  const off_t end = ::lseek(fd_, 0, SEEK_END);
  const std::uint32_t block_align = static_cast<std::uint32_t>(channels_) * 2;
  const bool ours = ::pread(fd_, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header) &&
                    std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "WAVEfmt ", 8) == 0 &&
                    GetLe16(header + 20) == 1 && GetLe16(header + 22) == static_cast<std::uint32_t>(channels_) &&
                    GetLe32(header + 24) == rate_hz_ && GetLe16(header + 34) == 16 &&
                    std::memcmp(header + 36, "data", 4) == 0 && end >= static_cast<off_t>(kHeaderBytes);
  if (ours) {
    // The whole frames the header counts and the file holds; a part frame after them goes.
    const std::uint64_t present = (static_cast<std::uint64_t>(end) - kHeaderBytes) / block_align;
    // Data behind the header's count is cut too. In mono, a 145-byte file holds (145 - 44) / 2 =
    // 50 whole frames; if the header counts 80 bytes, 40 frames stay and the file is cut to 124
    // bytes.
    frames_written_ = std::min<std::uint64_t>(present, GetLe32(header + 40) / block_align);
    const auto at = static_cast<off_t>(kHeaderBytes + frames_written_ * block_align);
    if (::ftruncate(fd_, at) == 0 && ::lseek(fd_, at, SEEK_SET) == at && WriteHeader()) return true;
  }
  ::close(fd_);
  fd_ = -1;
  // Open goes on to write a fresh header from this count, which must not include the frames of the
  // file turned down.
  frames_written_ = 0;
  return false;
}

// Needs fd_, rate_hz_, channels_ and frames_written_ set. The 32-bit data size cannot wrap as long
// as Write has kept to the format's limit.
bool WavWriter::WriteHeader() {
  const std::uint32_t block_align = static_cast<std::uint32_t>(channels_) * 2;
  const std::uint32_t data_bytes = static_cast<std::uint32_t>(frames_written_ * block_align);
  std::uint8_t header[kHeaderBytes];
  std::memcpy(header, "RIFF", 4);
  PutLe32(header + 4, static_cast<std::uint32_t>(kHeaderBytes - 8) + data_bytes);
  std::memcpy(header + 8, "WAVEfmt ", 8);
  PutLe32(header + 16, 16);  // fmt chunk size
  PutLe16(header + 20, 1);   // PCM
  PutLe16(header + 22, static_cast<std::uint32_t>(channels_));
  PutLe32(header + 24, rate_hz_);
  PutLe32(header + 28, rate_hz_ * block_align);
  PutLe16(header + 32, block_align);
  PutLe16(header + 34, 16);
  std::memcpy(header + 36, "data", 4);
  PutLe32(header + 40, data_bytes);
  if (!WriteAll(fd_, header, sizeof header, 0, true)) {
    return Fail("cannot write " + path_ + ": " + std::strerror(errno));
  }
  frames_at_header_ = frames_written_;
  return true;
}

// Takes a block whole or not at all: the frame and limit checks come before any byte is written,
// and a block that fails halfway is cut off again.
bool WavWriter::Write(std::span<const float> samples) {
  if (fd_ < 0) return Fail("WAV output is not open");
  const std::size_t channels = static_cast<std::size_t>(channels_);
  if (samples.size() % channels != 0) return Fail("WAV output needs whole frames");
  const std::uint64_t frames = samples.size() / channels;
  if ((frames_written_ + frames) * channels * 2 > max_data_bytes_) {
    return Fail("the WAV file " + path_ + " has reached the format's size limit of 4 GiB");
  }
  buffer_.resize(samples.size() * 2);
  PutPcm16(samples, buffer_.data());
  if (!WriteAll(fd_, buffer_.data(), buffer_.size(), 0, false)) {
    // Saved first, since ftruncate and lseek may overwrite errno before the message is built.
    const int error = errno;
    // A part of the samples may have gone out: the file ends after the last whole frame again.
    const auto valid_bytes = static_cast<off_t>(kHeaderBytes + frames_written_ * channels * 2);
    // ftruncate does not move the offset; without the seek a later write would start past the end
    // and leave a gap of zeros.
    if (::ftruncate(fd_, valid_bytes) == 0) ::lseek(fd_, valid_bytes, SEEK_SET);
    return Fail("cannot write " + path_ + ": " + std::strerror(error));
  }
  frames_written_ += frames;
  // At 48000 Hz the header is rewritten once at least 48000 frames have come since the last time,
  // at the end of the Write that reaches that number.
  if (frames_written_ - frames_at_header_ >= rate_hz_) return WriteHeader();
  return true;
}

// Calling it again is harmless: with no file open it only repeats whether an error is on record.
// The descriptor is closed even when the header could not be written, and the header's message is
// then kept.
bool WavWriter::Close() {
  if (fd_ < 0) return error_.empty();
  const bool header_ok = WriteHeader();
  const bool close_ok = ::close(fd_) == 0;
  fd_ = -1;
  if (!close_ok && header_ok) return Fail("cannot close " + path_ + ": " + std::strerror(errno));
  return header_ok && error_.empty();
}

// Walks the chunks from byte 12, skips those it does not know and returns at the first data chunk.
// *out is assigned only on success.
bool ReadWav(const std::string& path, WavData* out, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = path + ": " + what;
    return false;
  };
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail("cannot open");
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return fail("not a RIFF/WAVE file");
  }
  WavData data;
  bool have_format = false;
  std::size_t at = 12;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t chunk_bytes = GetLe32(&bytes[at + 4]);
    const std::size_t body = at + 8;
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
      if (chunk_bytes < 16 || body + 16 > bytes.size()) return fail("short fmt chunk");
      if (GetLe16(&bytes[body]) != 1) return fail("not PCM");
      data.channels = static_cast<int>(GetLe16(&bytes[body + 2]));
      data.rate_hz = GetLe32(&bytes[body + 4]);
      data.bits_per_sample = static_cast<int>(GetLe16(&bytes[body + 14]));
      if (data.channels < 1 || (data.bits_per_sample != 8 && data.bits_per_sample != 16)) {
        return fail("unsupported sample format");
      }
      have_format = true;
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      if (!have_format) return fail("data chunk before the fmt chunk");
      data.declared_data_bytes = chunk_bytes;
      data.present_data_bytes = bytes.size() - body;
      // A header may promise more than a cut-off file holds, or less than was written after its
      // last update; the smaller size counts.
      const std::size_t usable =
          static_cast<std::size_t>(std::min<std::uint64_t>(chunk_bytes, data.present_data_bytes));
      if (data.bits_per_sample == 8) {
        // 8-bit samples are unsigned around 128: 0 gives -1, 128 gives 0 and 255 gives 0.9921875.
        for (std::size_t i = 0; i < usable; ++i) data.samples.push_back((bytes[body + i] - 128) / 128.0f);
      } else {
        // An odd last byte is half a sample and is left out.
        for (std::size_t i = 0; i + 1 < usable; i += 2) {
          const auto value = static_cast<std::int16_t>(GetLe16(&bytes[body + i]));
          data.samples.push_back(value / 32768.0f);
        }
      }
      *out = std::move(data);
      return true;
    }
    at = body + chunk_bytes + (chunk_bytes & 1);  // chunks are padded to even sizes
  }
  return fail("no data chunk");
}

}  // namespace host
