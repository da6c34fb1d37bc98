#pragma once
// Sound files as the emulated drive shows them: a sound file the programs cannot play as it is
// (sound_headers.h) is shown, under its own name, as a RIFF/WAVE file of 8-bit unsigned mono
// PCM made from it (media/sound_decoder.h), with that file's size. Each file is converted once
// a run (kept while its size, time and inode stay), and kept in the cache (sound_cache.h) for
// the next start. What was converted, and what went wrong, is kept as one line a file for the
// launch to say once the terminal is back.
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/files/sound_cache.h"
#include "platform/host/media/sound_decoder.h"

namespace host {

using ShownBytes = std::shared_ptr<const ShownFile>;

class ConvertedSounds {
 public:
  // How a file open at a descriptor becomes sound: DecodeSound, from the media module.
  using Decoder = std::function<DecodedSound(int fd, std::uint64_t max_samples)>;
  static Decoder ModuleDecoder();

  // `max_samples`: the most sound a file is converted to (the program cannot load more than
  // its memory anyway).
  ConvertedSounds(std::uint64_t max_samples, SoundCache cache, Decoder decoder = ModuleDecoder());
  ~ConvertedSounds();  // waits for the cache entries being written
  ConvertedSounds(const ConvertedSounds&) = delete;
  ConvertedSounds& operator=(const ConvertedSounds&) = delete;

  // What the program sees of the regular file at `path` (as `info` describes it): its
  // converted image, or nullptr when it is shown as its own bytes.
  ShownBytes Shown(const std::string& path, const struct stat& info);

  // The lines about the files converted so far, once each.
  std::vector<std::string> TakeNotes();

 private:
  struct Known {
    dev_t device;
    ino_t inode;
    off_t size;
    std::int64_t modified_ns;
    ShownBytes bytes;
  };
  ShownBytes Convert(const std::string& path, int fd, const struct stat& info);

  std::uint64_t max_samples_;
  SoundCache cache_;
  Decoder decoder_;
  std::vector<Known> known_;
  std::vector<std::string> notes_;
  std::vector<std::thread> writers_;  // cache entries written while the program plays
};

// The RIFF/WAVE file of 8-bit unsigned mono PCM that holds `samples` at `rate_hz`.
std::vector<std::uint8_t> EightBitWave(std::uint32_t rate_hz, const std::vector<std::uint8_t>& samples);

}  // namespace host
