#include "samples/recognition.h"

#include <cstring>

#include "util/text.h"

namespace vox {

namespace {

std::uint16_t Word(const std::uint8_t* bytes) { return static_cast<std::uint16_t>(bytes[0] | bytes[1] << 8); }

}  // namespace

VocHeaderFields ReadVocHeaderFields(const std::array<std::uint8_t, kVocHeaderBytes>& header) {
  return VocHeaderFields{Word(&header[20]), Word(&header[22]), Word(&header[24])};
}

std::int32_t VocTimeConstantRate(std::uint8_t time_constant) {
  return static_cast<std::int32_t>(RoundHalfAway(1000000.0 / (256 - time_constant)));
}

Recognition::Recognition(pc::Machine&, DiskDrv& disk) : disk_(disk) {}

void Recognition::Init() { header_.Recognised = false; }

void Recognition::RecogniseSoundFile(std::string_view full_path) {
  if (CheckWaveHeader(full_path)) return;
  // The header check has walked the blocks already; the second walk gives the same result.
  if (CheckVocHeader(full_path)) ScanVocBlocks(full_path);
}

bool Recognition::CheckWaveHeader(std::string_view name) {
  const std::string path(name);
  if (!disk_.DDFindFirst(path)) return false;
  if (disk_.SearchRec().size < static_cast<std::int32_t>(kWaveHeaderBytes)) return false;
  file_ = disk_.DDOpen(path);
  disk_.DDCopy(file_, wave_header_);
  disk_.DDClose(file_);
  // Only the two names and the low half of the rate field are looked at.
  if (std::memcmp(&wave_header_[0], "RIFF", 4) != 0 || std::memcmp(&wave_header_[8], "WAVE", 4) != 0) return false;
  header_.Recognised = true;
  header_.HeaderRate = Word(&wave_header_[24]);
  header_.SoundDataOffset = kWaveHeaderBytes;
  return true;
}

bool Recognition::ReadVocHeader(std::string_view name) {
  if (!disk_.DDFindFirst(name)) return false;
  if (disk_.SearchRec().size < static_cast<std::int32_t>(kVocHeaderBytes)) return false;
  file_ = disk_.DDOpen(name);
  disk_.DDCopy(file_, voc_header_);
  disk_.DDClose(file_);
  return true;
}

bool Recognition::CheckVocHeader(std::string_view name) {
  const std::string path(name);
  if (!ReadVocHeader(path) || !ReadVocHeaderFields(voc_header_).Valid()) return false;
  ScanVocBlocks(path);
  return true;
}

void Recognition::ScanVocBlocks(std::string_view name) {
  const std::string path(name);
  if (!disk_.DDFindFirst(path) || disk_.SearchRec().size < static_cast<std::int32_t>(kVocHeaderBytes)) {
    header_.Recognised = false;
    return;
  }
  file_ = disk_.DDOpen(path);
  disk_.DDCopy(file_, voc_header_);
  const VocHeaderFields fields = ReadVocHeaderFields(voc_header_);
  if (!fields.Valid()) {
    disk_.DDClose(file_);
    header_.Recognised = false;
    return;
  }
  disk_.DDSeek(file_, fields.first_block_offset, pc::kSeekFromStart);
  WalkBlocks();
  disk_.DDClose(file_);
}

// Each block consumes at least its type byte and its length (the repeat and extended blocks
// read 2 and 4 body bytes before skipping length - 2 and length - 4, which never goes back
// past their length field), so the walk always moves forward and ends at the end marker, the
// first sound block, or a short read past the end of the file.
void Recognition::WalkBlocks() {
  for (;;) {
    disk_.DDCopy(file_, block_type_);
    const std::uint8_t type = block_type_[0];
    if (type == kVocTerminator) {
      header_.Recognised = false;
      return;
    }
    disk_.DDCopy(file_, std::span(block_header_).first(3));
    const std::int32_t length = block_header_[0] | block_header_[1] << 8 | block_header_[2] << 16;
    auto body = [&](std::size_t bytes) {
      disk_.DDCopy(file_, std::span(block_header_).subspan(3, bytes));
      return &block_header_[3];
    };
    auto skip = [&](std::int32_t bytes) { disk_.DDSeek(file_, bytes, pc::kSeekFromCurrent); };
    switch (type) {
      case kVocSoundData: {
        const std::uint8_t* fields = body(2);
        if (fields[1] != 0) {  // packed data cannot be played as it stands
          header_.Recognised = false;
          return;
        }
        header_.HeaderRate = static_cast<std::uint16_t>(VocTimeConstantRate(fields[0]));
        header_.Recognised = true;
        header_.SoundDataOffset = static_cast<std::uint32_t>(disk_.DDSeek(file_, 0, pc::kSeekFromCurrent));
        return;
      }
      case kVocSilence:
        body(3);  // period and time constant, whatever the length says
        break;
      case kVocMarker:
        body(2);
        break;
      case kVocRepeatStart: {
        const std::uint16_t count = Word(body(2));
        header_.HeaderRepeat = count == 0xFFFF ? 0 : static_cast<std::uint16_t>(count + 1);
        skip(length - 2);
        break;
      }
      case kVocExtended:
        body(4);  // time constant, packing and mode; the sound block that follows decides
        skip(length - 4);
        break;
      default:  // continuation, text, repeat end and unknown types
        skip(length);
        break;
    }
  }
}

}  // namespace vox
