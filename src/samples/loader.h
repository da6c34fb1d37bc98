#pragma once
// Loading the sample into memory: the whole file at the heap top (cut to the free memory), or,
// from a floppy drive, streamed while its first part already plays.
#include <cstdint>
#include <functional>
#include <string>

#include "engine/playback.h"
#include "engine/transport.h"
#include "platform/machine/far_address.h"
#include "samples/disk_drv.h"
#include "samples/recognition.h"

namespace pc {
class Machine;
}

namespace vox {

struct SoundImage {
  pc::FarAddress ImageStart;
  std::int32_t ImageLength = 0;
  std::int32_t ImageFileSize = 0;
};

// What the load needs of the program around it.
struct LoadRequest {
  std::string SoundFileName;      // as the parameter list found it
  std::uint16_t SpeedSwitch = 0;  // /S, 0 when not given
  bool RepeatGiven = false;       // /R
  std::uint16_t ChosenDevice = 0;
  std::function<void(std::int32_t file_size)> ComputeTapeStep;
  std::function<void()> HookKeyboard;
  // Ends the program with the missing-file error when the file cannot be reached at the load
  // (gone since the settings were read): a sample that cannot be read is never silence.
  std::function<void()> SoundFileMissing;
};

class Loader {
 public:
  static constexpr std::int32_t kFirstStreamPart = 32768;

  Loader(pc::Machine& machine, DiskDrv& disk, Recognition& recognition, Transport& transport, Playback& playback);

  // Loads and starts playing; FreeMemoryAtStart and FileLoaded are the main flow's.
  void LoadSoundFile(const LoadRequest& request, std::int32_t& FreeMemoryAtStart, bool& FileLoaded);
  bool LoadWhole(std::string& full_path, std::int32_t& FreeMemoryAtStart);
  void LoadStreaming(const LoadRequest& request, std::int32_t FreeMemoryAtStart, bool& FileLoaded);

  const SoundImage& Image() const { return image_; }

 private:
  void Start(const LoadRequest& request);
  [[noreturn]] void Missing(const LoadRequest& request);

  pc::Machine& machine_;
  DiskDrv& disk_;
  Recognition& recognition_;
  Transport& transport_;
  Playback& playback_;
  SoundImage image_;
  std::string full_path_;
};

}  // namespace vox
