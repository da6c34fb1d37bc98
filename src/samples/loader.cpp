/*
 * Finds the sample file, lets a recognised header choose the speed and repeat count the request
 * leaves open, then fills memory by one of two load paths. Both paths record the image's place and
 * length in image_ before calling Start, which derives the range to play from them and the
 * recognised header. A file that cannot be found ends the program through Missing.
 */
#include "samples/loader.h"

#include <algorithm>

#include "platform/machine/machine.h"
#include "util/text.h"

namespace vox {

Loader::Loader(pc::Machine& machine, DiskDrv& disk, Recognition& recognition, Transport& transport, Playback& playback)
    : machine_(machine), disk_(disk), recognition_(recognition), transport_(transport), playback_(playback) {}

void Loader::LoadSoundFile(const LoadRequest& request, std::int32_t& FreeMemoryAtStart, bool& FileLoaded) {
  FreeMemoryAtStart = static_cast<std::int32_t>(machine_.runtime().FreeMemory());
  const std::string& name = request.SoundFileName;
  if (!disk_.DDFindFirst(name)) Missing(request);
  image_.ImageFileSize = disk_.SearchRec().size;

  const std::string found = disk_.SearchRec().name;
  // The full path reaches the file, so it is kept whole however deep the folder is.
  full_path_ = WholeDirectoryOf(name, [this](std::string_view p) { return machine_.dos().ExpandPath(p); }) + found;

  recognition_.RecogniseSoundFile(full_path_);
  const SoundHeader& header = recognition_.Header();
  if (header.Recognised && request.SpeedSwitch == 0) transport_.ChooseSpeed(header.HeaderRate);
  // Recognising a WAVE file does not touch HeaderRepeat, so the value already there is passed on,
  // by default 0 for endless.
  if (header.Recognised && !request.RepeatGiven) transport_.SetRepeatCount(header.HeaderRepeat);

  if (request.ComputeTapeStep) request.ComputeTapeStep(image_.ImageFileSize);

  if (!full_path_.empty() && (full_path_[0] == 'A' || full_path_[0] == 'B')) {
    LoadStreaming(request, FreeMemoryAtStart, FileLoaded);
    return;
  }
  FileLoaded = LoadWhole(full_path_, FreeMemoryAtStart);
  if (!FileLoaded) Missing(request);
  Start(request);
}

// False means only that the look-up found nothing; a failed open or read ends the program in the
// disk layer. On success full_path holds the name actually matched.
bool Loader::LoadWhole(std::string& full_path, std::int32_t& FreeMemoryAtStart) {
  FreeMemoryAtStart = static_cast<std::int32_t>(machine_.runtime().FreeMemory());
  image_.ImageStart = machine_.runtime().HeapTop();
  // For example 2000h:0005h becomes 2001h:0000h, 11 bytes further on; the 16 taken off the free
  // memory cover that gap.
  if (image_.ImageStart.offset != 0) {  // the image begins on a paragraph boundary
    image_.ImageStart = pc::FarAddress{image_.ImageStart.segment + 1, 0};
    if (FreeMemoryAtStart >= 16) FreeMemoryAtStart -= 16;
  }
  if (!disk_.DDFindFirst(full_path)) return false;
  full_path = WholeDirectoryPart(full_path) + disk_.SearchRec().name;
  image_.ImageLength = std::min(FreeMemoryAtStart, disk_.SearchRec().size);
  const DiskFile file = disk_.DDOpen(full_path);
  disk_.DDCopyLong(file, image_.ImageLength, image_.ImageStart);
  disk_.DDClose(file);
  return true;
}

// Playback is started with the full ImageLength while only the head is in memory. With 100000
// bytes on disk and 60000 free, 32768 are read before Start and 27232 after it.
void Loader::LoadStreaming(const LoadRequest& request, std::int32_t FreeMemoryAtStart, bool& FileLoaded) {
  FileLoaded = false;
  const std::int32_t first_part = std::min(image_.ImageFileSize, kFirstStreamPart);
  const DiskFile file = disk_.DDOpen(request.SoundFileName);
  image_.ImageStart = machine_.runtime().HeapTop();
  image_.ImageLength = std::min(FreeMemoryAtStart, image_.ImageFileSize);
  // With less free memory than the first part, only what fits is read first.
  const std::int32_t head = std::min(first_part, image_.ImageLength);
  disk_.DDCopy(file, static_cast<std::uint16_t>(head), image_.ImageStart);
  Start(request);
  machine_.runtime().Allocate(static_cast<std::uint32_t>(head));
  const pc::FarAddress rest = pc::FarAddress::Normalised(image_.ImageStart.Linear() + static_cast<std::uint64_t>(head));
  // Continues at the file position the first read left; when the head was everything, the count is
  // 0 and nothing is read.
  disk_.DDCopyLong(file, image_.ImageLength - head, rest);
  disk_.DDClose(file);
  FileLoaded = true;
}

// The halt keeps the noreturn promise when the callback is unset or returns.
void Loader::Missing(const LoadRequest& request) {
  if (request.SoundFileMissing) request.SoundFileMissing();
  machine_.runtime().Halt(1);
}

void Loader::Start(const LoadRequest& request) {
  // Playback begins at the first sound byte of a recognised file, so its header is not heard.
  const SoundHeader& header = recognition_.Header();
  std::int32_t skip = header.Recognised ? static_cast<std::int32_t>(header.SoundDataOffset) : 0;
  // An image cut shorter than its header, say 30 bytes with sound at 44, gives skip 30 and a
  // length of 0, not a negative one.
  skip = std::clamp(skip, 0, image_.ImageLength);
  const pc::FarAddress start =
      pc::FarAddress::Normalised(image_.ImageStart.Linear() + static_cast<std::uint64_t>(skip));
  playback_.StartPlayback(start, image_.ImageLength - skip, transport_.state().Speed, request.ChosenDevice);
  if (request.HookKeyboard) request.HookKeyboard();
}

}  // namespace vox
