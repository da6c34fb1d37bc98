#pragma once
// Which files the emulated drive shows converted: sound files the programs cannot play as they
// are, known by their header alone. A WAVE of 8-bit mono PCM, a VOC file and anything without
// such a header (raw 8-bit data) are shown as they are; nothing is guessed from headerless
// bytes, so an MP3 without a tag counts only when three frame headers chain from its start.
#include <cstddef>
#include <cstdint>
#include <span>

namespace host {

// Enough of a file's start for every check below (a WAVE's chunks before its "fmt ").
inline constexpr std::size_t kSoundHeadBytes = 65536;

struct SoundHeaderCheck {
  bool convert = false;  // a sound file to show as 8-bit mono WAVE
  // A WAVE whose data chunk announces more bytes than the file holds: what it announces and
  // what is there (both 0 otherwise).
  std::uint64_t data_claimed = 0, data_present = 0;
};

// `head` is the file's first bytes (up to kSoundHeadBytes; fewer when it is shorter), of a
// file of `file_size` bytes.
SoundHeaderCheck CheckSoundHeader(std::span<const std::uint8_t> head, std::uint64_t file_size);

}  // namespace host
