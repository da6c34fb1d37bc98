#include "platform/host/files/sound_headers.h"

#include <array>
#include <cstring>
#include <string_view>

namespace host {

namespace {

bool StartsWith(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
  return bytes.size() >= at + text.size() && std::memcmp(bytes.data() + at, text.data(), text.size()) == 0;
}

std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
std::uint32_t Be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 |
         std::uint32_t{b[at + 3]};
}

constexpr std::uint16_t kWaveFormatPcm = 1;
constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// A RIFF/WAVE file: converted unless its format is 8-bit mono PCM. One whose "fmt " chunk is not
// within the head cannot be judged, and the programs take it as the WAVE it says it is.
SoundHeaderCheck CheckWave(std::span<const std::uint8_t> head, std::uint64_t file_size) {
  SoundHeaderCheck check;
  bool plain = true;  // 8-bit mono PCM, or not known to be anything else
  bool format_seen = false;
  std::size_t at = 12;
  while (at + 8 <= head.size()) {
    const std::uint32_t size = Le32(head, at + 4);
    if (StartsWith(head, at, "fmt ") && size >= 16 && at + 8 + 16 <= head.size()) {
      std::uint16_t tag = Le16(head, at + 8);
      const std::uint16_t channels = Le16(head, at + 10);
      const std::uint16_t bits = Le16(head, at + 22);
      if (tag == kWaveFormatExtensible && size >= 40 && at + 8 + 26 <= head.size()) tag = Le16(head, at + 8 + 24);
      plain = tag == kWaveFormatPcm && channels == 1 && bits == 8;
      format_seen = true;
    } else if (StartsWith(head, at, "data")) {
      const std::uint64_t present = file_size > at + 8 ? file_size - (at + 8) : 0;
      if (size > present) {
        check.data_claimed = size;
        check.data_present = present;
      }
      break;  // the format comes before the data
    }
    at += 8 + std::uint64_t{size} + (size & 1);
  }
  check.convert = format_seen && !plain;
  return check;
}

// MPEG audio frame headers (layers I to III, MPEG 1, 2 and 2.5): the frame's length in bytes,
// 0 for a header that is not one. `kind` gets version, layer and rate, which stay the same
// from frame to frame of one stream.
std::size_t MpegFrameLength(std::span<const std::uint8_t> b, std::size_t at, std::uint32_t& kind) {
  if (at + 4 > b.size() || b[at] != 0xFF || (b[at + 1] & 0xE0) != 0xE0) return 0;
  const int version = (b[at + 1] >> 3) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
  const int layer = (b[at + 1] >> 1) & 3;    // 1: III, 2: II, 3: I
  const int bitrate_index = b[at + 2] >> 4;
  const int rate_index = (b[at + 2] >> 2) & 3;
  if (version == 1 || layer == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3) return 0;
  static constexpr std::array<std::array<std::uint16_t, 15>, 5> kKbps = {{
      {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},  // MPEG 1, layer I
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},     // MPEG 1, layer II
      {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},      // MPEG 1, layer III
      {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},     // MPEG 2 and 2.5, layer I
      {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},          // MPEG 2 and 2.5, layers II, III
  }};
  static constexpr std::array<std::array<std::uint32_t, 3>, 4> kRates = {
      {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}}};
  const bool mpeg1 = version == 3;
  const std::size_t table = mpeg1 ? static_cast<std::size_t>(3 - layer) : (layer == 3 ? 3 : 4);
  const std::uint32_t bitrate = kKbps[table][static_cast<std::size_t>(bitrate_index)] * 1000u;
  const std::uint32_t rate = kRates[static_cast<std::size_t>(version)][static_cast<std::size_t>(rate_index)];
  const std::uint32_t padding = (b[at + 2] >> 1) & 1;
  kind = static_cast<std::uint32_t>(b[at + 1] & 0x1E) << 8 | static_cast<std::uint32_t>(rate_index);
  if (layer == 3) return (12 * bitrate / rate + padding) * 4;
  const std::uint32_t per_frame = (layer == 1 && !mpeg1) ? 72 : 144;
  return per_frame * bitrate / rate + padding;
}

bool MpegFrames(std::span<const std::uint8_t> head) {
  constexpr int kFramesWanted = 3;
  std::size_t at = 0;
  std::uint32_t first_kind = 0;
  for (int n = 0; n < kFramesWanted; ++n) {
    std::uint32_t kind = 0;
    const std::size_t length = MpegFrameLength(head, at, kind);
    if (length < 4) return false;
    if (n == 0) first_kind = kind;
    if (kind != first_kind) return false;
    at += length;
  }
  return true;
}

bool Id3Tag(std::span<const std::uint8_t> head) {
  // "ID3", a major version 2 to 4, a revision, flags, and a size of four 7-bit bytes.
  if (!StartsWith(head, 0, "ID3") || head.size() < 10) return false;
  if (head[3] < 2 || head[3] > 4 || head[4] == 0xFF) return false;
  for (std::size_t i = 6; i < 10; ++i) {
    if (head[i] & 0x80) return false;
  }
  return true;
}

constexpr std::array<std::uint8_t, 16> kWave64Riff = {
    'r', 'i', 'f', 'f', 0x2E, 0x91, 0xCF, 0x11, 0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};

}  // namespace

SoundHeaderCheck CheckSoundHeader(std::span<const std::uint8_t> head, std::uint64_t file_size) {
  if (StartsWith(head, 0, "RIFF") && StartsWith(head, 8, "WAVE")) return CheckWave(head, file_size);
  SoundHeaderCheck check;
  check.convert = (StartsWith(head, 0, "RF64") && StartsWith(head, 8, "WAVE")) ||      // a WAVE over 4 GB
                  StartsWith(head, 0, "fLaC") ||                                       // FLAC
                  (StartsWith(head, 0, "OggS") && head.size() > 4 && head[4] == 0) ||  // Vorbis, Opus, FLAC
                  (StartsWith(head, 0, "FORM") && (StartsWith(head, 8, "AIFF") || StartsWith(head, 8, "AIFC"))) ||
                  (StartsWith(head, 0, ".snd") && head.size() >= 24 && Be32(head, 4) >= 24) ||  // AU
                  (StartsWith(head, 0, "caff") && head.size() >= 8 && head[4] == 0 && head[5] == 1) ||
                  (head.size() >= kWave64Riff.size() && std::memcmp(head.data(), kWave64Riff.data(), 16) == 0) ||
                  Id3Tag(head) || MpegFrames(head);
  return check;
}

}  // namespace host
