#pragma once
// Any sound file libsndfile reads, decoded to what the players understand: 8-bit unsigned mono
// at a rate they play. Channels are mixed down (their mean); more than 8 bits are reduced to 8
// with triangular (TPDF) dither of one step either way, no noise shaping; a rate outside
// kMinShownRateHz..kMaxShownRateHz is resampled into it with libsoxr. A file whose format
// allows seeking and whose length is known is decoded in parallel, a part a core; the parts
// join sample-exactly, and the dither of a sample depends only on its place, so the result is
// the same on any core count. Others are read to their end in one part.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace host {

// The rates the programs play as they are: those their rate switch /S accepts (the header's
// rate field is read as 16 bits, so 96000 Hz would play at 30464).
inline constexpr std::uint32_t kMinShownRateHz = 1000;
inline constexpr std::uint32_t kMaxShownRateHz = 55000;

struct DecodedSound {
  bool decoded = false;             // false: nothing came out, `problem` says why
  std::string format;               // "FLAC", "MP3", "Ogg Vorbis", "WAVE", ...
  std::string encoding;             // "16-bit", "24-bit", "32-bit float", "A-law", ...; empty for
                                    // a lossy codec, which has no sample size
  std::uint32_t source_rate_hz = 0;
  std::uint32_t channels = 0;
  double source_seconds = 0;        // the length the file announces; 0 when unknown
  std::uint32_t rate_hz = 0;        // of `samples`
  std::vector<std::uint8_t> samples;  // 8-bit unsigned mono
  bool cut = false;                 // stopped at `max_samples`, the rest not decoded
  std::string problem;              // empty, or where and why decoding stopped early
};

// A time in a sound as "1:52.3".
inline std::string PlayTimeText(double seconds) {
  char text[32];
  const auto minutes = static_cast<long>(seconds / 60);
  std::snprintf(text, sizeof text, "%ld:%04.1f", minutes, seconds - static_cast<double>(minutes) * 60);
  return text;
}

// The rate a file of `rate_hz` is shown at: its own inside the range, else the nearest one
// that an integer factor gives (96000 gives 48000, 500 gives 1000).
std::uint32_t ShownRate(std::uint32_t rate_hz);

// Decodes the sound file open at `fd`, read with pread (its position is left alone), into at
// most `max_samples` samples, in at most `max_parts` parts at once (0: one a core). A damaged
// file gives the part before the damage, and `problem` names where decoding stopped.
DecodedSound DecodeSound(int fd, std::uint64_t max_samples, unsigned max_parts = 0);

}  // namespace host
