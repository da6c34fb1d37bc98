#pragma once
// Recognition of the sample file's format from its first bytes: a RIFF/WAVE file or a Creative
// Voice File gives its sampling rate (and a VOC file its repeat count); anything else is raw.
#include <array>
#include <cstdint>
#include <string_view>

#include "samples/disk_drv.h"

namespace pc {
class Machine;
}

namespace vox {

struct SoundHeader {
  bool Recognised = false;
  std::uint16_t HeaderRate = 0;    // samples per second
  std::uint16_t HeaderRepeat = 0;  // passes, 0 endlessly; only a VOC repeat block sets it
  // Where the sound bytes begin in a recognised file: byte 44 of a WAVE file, the byte after
  // the first sound block's header in a VOC file. Playback starts there, so no header clicks.
  std::uint32_t SoundDataOffset = 0;
};

inline constexpr std::size_t kWaveHeaderBytes = 44;
inline constexpr std::size_t kVocHeaderBytes = 26;

// VOC block types.
inline constexpr std::uint8_t kVocTerminator = 0;
inline constexpr std::uint8_t kVocSoundData = 1;
inline constexpr std::uint8_t kVocSoundContinuation = 2;
inline constexpr std::uint8_t kVocSilence = 3;
inline constexpr std::uint8_t kVocMarker = 4;
inline constexpr std::uint8_t kVocText = 5;
inline constexpr std::uint8_t kVocRepeatStart = 6;
inline constexpr std::uint8_t kVocRepeatEnd = 7;
inline constexpr std::uint8_t kVocExtended = 8;

// The fields of the 26-byte VOC header that the players use.
struct VocHeaderFields {
  std::uint16_t first_block_offset;  // from the file start
  std::uint16_t version;             // major number in the high byte
  std::uint16_t identify_code;
  bool Valid() const { return identify_code == static_cast<std::uint16_t>(~version + 0x1234); }
};
VocHeaderFields ReadVocHeaderFields(const std::array<std::uint8_t, kVocHeaderBytes>& header);

// 1,000,000 / (256 - time constant), rounded half away from zero.
std::int32_t VocTimeConstantRate(std::uint8_t time_constant);

class Recognition {
 public:
  // Every file access goes through the disk layer; the machine is not needed beyond it.
  Recognition(pc::Machine& machine, DiskDrv& disk);

  void Init();  // Recognised := false

  // The checks in turn, leaving the result in Header(); a raw file leaves it as it was.
  void RecogniseSoundFile(std::string_view full_path);
  bool CheckWaveHeader(std::string_view name);
  // True for a VOC header with a valid identification code, whatever its blocks hold; the
  // blocks are walked too (ScanVocBlocks).
  bool CheckVocHeader(std::string_view name);
  // Walks the blocks up to the first sound block or the end marker. A chain that runs past the
  // end of the file ends the program with the disk layer's short-read error.
  void ScanVocBlocks(std::string_view name);

  const SoundHeader& Header() const { return header_; }
  SoundHeader& Header() { return header_; }

 private:
  bool ReadVocHeader(std::string_view name);  // looked up, long enough, read; no file left open
  void WalkBlocks();

  DiskDrv& disk_;
  SoundHeader header_;
  DiskFile file_ = 0;  // the file being checked; closed before each operation returns
  std::array<std::uint8_t, kWaveHeaderBytes> wave_header_{};
  std::array<std::uint8_t, kVocHeaderBytes> voc_header_{};
  std::array<std::uint8_t, 1> block_type_{};
  std::array<std::uint8_t, 7> block_header_{};  // a 3-byte length and up to 4 bytes of body
};

}  // namespace vox
