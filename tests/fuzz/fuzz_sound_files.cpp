// Fuzz target for sound files shown converted: the header check and the real libsndfile
// decoder over arbitrary bytes, then the file as the emulated drive shows it, looked up,
// opened and read to its end. A crash, a hang, memory past the limit or a shown file that is
// not what its look-up said is a fault; a file that does not decode is a normal outcome.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "fuzz_input_file.h"
#include "platform/host/files/converted_sounds.h"
#include "platform/host/files/host_file_system.h"
#include "platform/host/files/sound_headers.h"
#include "platform/host/media/sound_decoder.h"

namespace {

constexpr std::uint64_t kMaxSamples = 1 << 20;

const std::string& InputPath() { return fuzz::InputFilePath("/tmp/vox_fuzz_sound_files_XXXXXX", "input.snd"); }

void Require(bool holds, const char* what) {
  if (!holds) {
    std::fprintf(stderr, "fault: %s\n", what);
    abort();
  }
}

}  // namespace

// libvorbis keeps what it allocated for a stream whose headers it rejects, and libsndfile does
// not free it: a few kilobytes a damaged Ogg file, not ours to mend.
extern "C" const char* __lsan_default_suppressions() { return "leak:libvorbis.so\n"; }

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& path = InputPath();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  const std::span<const std::uint8_t> bytes(data, size);
  const host::SoundHeaderCheck check = host::CheckSoundHeader(bytes.first(std::min(size, host::kSoundHeadBytes)), size);

  // The decoder on every input, not only those the check passes: it must hold against anything.
  const int fd = open(path.c_str(), O_RDONLY);
  Require(fd >= 0, "the input cannot be opened");
  const host::DecodedSound sound = host::DecodeSound(fd, kMaxSamples, 2);
  close(fd);
  Require(sound.samples.size() <= kMaxSamples, "more samples than asked for");
  Require(sound.decoded == !sound.samples.empty(), "decoded without samples");
  if (sound.decoded)
    Require(sound.rate_hz >= host::kMinShownRateHz && sound.rate_hz <= host::kMaxShownRateHz, "a rate out of range");

  // The drive: the size its look-up reports is what an open reads.
  host::ConvertedSounds converted(kMaxSamples, host::SoundCache(""));
  host::HostFileSystem files;
  files.ShowSoundsConverted(&converted);
  std::string dos = "C:" + path;
  for (char& c : dos) c = c == '/' ? '\\' : c;
  pc::FindRecord found;
  Require(files.FindFirst(dos, pc::kFindRegularFiles, found) == pc::DosError::kNone, "the input is not found");
  Require(check.convert || found.size == static_cast<std::int32_t>(size), "a file shown converted without a header");
  std::uint16_t handle = 0;
  Require(files.Open(dos, pc::kOpenReadDenyWrite, handle) == pc::DosError::kNone, "the input does not open");
  std::uint8_t buffer[65535];
  std::int64_t total = 0;
  for (;;) {
    std::uint16_t got = 0;
    Require(files.Read(handle, buffer, got) == pc::DosError::kNone, "a read failed");
    if (got == 0) break;
    if (total == 0 && found.size != static_cast<std::int32_t>(size))
      Require(std::memcmp(buffer, "RIFF", 4) == 0, "no RIFF");
    total += got;
  }
  Require(total == found.size, "the look-up's size is not what reads give");
  Require(files.Close(handle) == pc::DosError::kNone, "the close failed");
  return 0;
}
