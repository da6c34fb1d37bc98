/*
 * Turns sound files into 8-bit mono WAVE images, so that a program reading the drive gets
 * something else than the file's own bytes. Shown answers from its list of files seen this run, or
 * else opens the file and calls Convert, which checks the header, asks the cache, and decodes as a
 * last resort. New conversions are stored by background threads that the destructor joins. Notes
 * about them pile up until TakeNotes hands them over.
 */
#include "platform/host/files/converted_sounds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/host/files/sound_headers.h"
#include "platform/host/launch/media_module.h"

namespace host {

namespace {

constexpr std::size_t kWaveHeaderBytes = 44;
// A file that keeps changing while it is converted is converted this often at most.
constexpr int kConversionTries = 3;

std::int64_t ModifiedNs(const struct stat& info) {
  return std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec;
}

bool SameFile(const struct stat& a, const struct stat& b) {
  // Device and inode tell a replaced file from the old one; size and time tell one rewritten in
  // place.
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size && ModifiedNs(a) == ModifiedNs(b);
}

std::string BaseName(const std::string& path) { return path.substr(path.rfind('/') + 1); }

std::string ChannelsText(std::uint32_t channels) {
  if (channels == 1) return "mono";
  if (channels == 2) return "stereo";
  return std::to_string(channels) + "-channel";
}

void Put32(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint32_t v) {
  // Lowest byte first, as RIFF wants it: 44100 (AC44h) is stored as 44 AC 00 00.
  for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> ReadHead(int fd) {
  std::vector<std::uint8_t> head(kSoundHeadBytes);
  std::size_t done = 0;
  while (done < head.size()) {
    // pread leaves the descriptor's offset alone, so the decoder later gets it where it stood.
    // Short reads are continued, and a file shorter than the head gives a shorter vector.
    const ssize_t got = ::pread(fd, head.data() + done, head.size() - done, static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += static_cast<std::size_t>(got);
  }
  head.resize(done);
  return head;
}

}  // namespace

std::vector<std::uint8_t> EightBitWave(std::uint32_t rate_hz, const std::vector<std::uint8_t>& samples) {
  std::vector<std::uint8_t> bytes(kWaveHeaderBytes + samples.size());
  // Twenty characters: the blanks at 4 to 7 and 16 to 19 are placeholders for the two sizes
  // written below.
  const char* text = "RIFF    WAVEfmt     ";
  for (std::size_t i = 0; i < 20; ++i) bytes[i] = static_cast<std::uint8_t>(text[i]);
  const auto data_bytes = static_cast<std::uint32_t>(samples.size());
  // The RIFF size leaves out its own first 8 bytes: 100 samples make a 144-byte file and a size of
  // 136.
  Put32(bytes, 4, 36 + data_bytes);
  Put32(bytes, 16, 16);           // the format chunk's size
  Put32(bytes, 20, 1 | 1 << 16);  // PCM, one channel
  Put32(bytes, 24, rate_hz);      // frames a second
  Put32(bytes, 28, rate_hz);      // bytes a second
  Put32(bytes, 32, 1 | 8 << 16);  // one byte a frame, 8 bits a sample
  for (std::size_t i = 0; i < 4; ++i) bytes[36 + i] = static_cast<std::uint8_t>("data"[i]);
  Put32(bytes, 40, data_bytes);
  std::copy(samples.begin(), samples.end(), bytes.begin() + kWaveHeaderBytes);
  return bytes;
}

// The module is loaded inside the lambda, so a run that decodes nothing does not ask for it here.
// A failed load comes back as an undecoded sound whose problem text ends up in the file's note.
ConvertedSounds::Decoder ConvertedSounds::ModuleDecoder() {
  return [](int fd, std::uint64_t max_samples) {
    std::string reason;
    if (const MediaModule* media = LoadMediaModule(&reason)) return media->decode_sound(fd, max_samples, 0);
    DecodedSound nothing;
    nothing.problem = "not converted: " + reason;
    return nothing;
  };
}

ConvertedSounds::ConvertedSounds(std::uint64_t max_samples, SoundCache cache, Decoder decoder)
    : max_samples_(max_samples), cache_(std::move(cache)), decoder_(std::move(decoder)) {}

ConvertedSounds::~ConvertedSounds() {
  // Destroying a thread that is still joinable would end the process, so each one is waited for.
  for (std::thread& writer : writers_) writer.join();
}

// Moving the list out leaves it empty, which is why a line is not handed over twice.
std::vector<std::string> ConvertedSounds::TakeNotes() { return std::move(notes_); }

ShownBytes ConvertedSounds::Shown(const std::string& path, const struct stat& info) {
  for (const Known& known : known_) {
    if (known.device == info.st_dev && known.inode == info.st_ino && known.size == info.st_size &&
        known.modified_ns == ModifiedNs(info))
      return known.bytes;
  }
  ShownBytes bytes;
  struct stat opened = info;
  // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since info was taken; the
  // fstat below then turns away whatever is not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd >= 0) {
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode)) bytes = Convert(path, fd, opened);
    ::close(fd);
  }
  // Null results are remembered too, so a file shown as its own bytes, or one that would not open,
  // is not examined again while it stays the same. The key is the caller's info, since that is
  // what the next look-up compares.
  known_.push_back({info.st_dev, info.st_ino, info.st_size, ModifiedNs(info), bytes});
  return bytes;
}

ShownBytes ConvertedSounds::Convert(const std::string& path, int fd, const struct stat& info) {
  const std::vector<std::uint8_t> head = ReadHead(fd);
  const SoundHeaderCheck check = CheckSoundHeader(head, static_cast<std::uint64_t>(info.st_size));
  if (!check.convert) return nullptr;
  const std::string name = BaseName(path);
  const SoundFileKey key{path, static_cast<std::uint64_t>(info.st_size), ModifiedNs(info)};
  if (std::optional<CachedSound> cached = cache_.Find(key)) {
    notes_.push_back(std::move(cached->note));
    return cached->image;
  }
  // A file that changes while it is converted is converted again, as it is then; the cache
  // keeps only a conversion of a file that stayed as it was.
  DecodedSound sound;
  struct stat before = info;
  int source = fd;
  bool steady = false;
  // The first attempt uses the caller's descriptor. Later ones open the path afresh, because the
  // name may by then belong to another file.
  for (int attempt = 0; attempt < kConversionTries && !steady; ++attempt) {
    if (attempt > 0) {
      if (source != fd) ::close(source);
      source = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
      // Giving up here keeps the sound from the previous attempt, with steady still false.
      if (source < 0 || ::fstat(source, &before) != 0) break;
    }
    sound = decoder_(source, max_samples_);
    struct stat after_fd {
    }, after_path{};
    // The descriptor shows writes to the file that was read; the path shows whether another file
    // has taken its name.
    steady = ::fstat(source, &after_fd) == 0 && ::stat(path.c_str(), &after_path) == 0 && SameFile(before, after_fd) &&
             SameFile(before, after_path);
  }
  // The caller closes fd itself, so just a reopened descriptor is closed here.
  if (source != fd && source >= 0) ::close(source);

  std::string note = name + ": ";
  ShownBytes bytes;
  if (!sound.decoded) {
    note += "shown as its bytes: " + sound.problem;
  } else {
    note += sound.format + ", " + std::to_string(sound.source_rate_hz) + " Hz, " +
            (sound.encoding.empty() ? "" : sound.encoding + " ") + ChannelsText(sound.channels) +
            ", shown to the program as 8-bit mono at " + std::to_string(sound.rate_hz) + " Hz";
    // The decoder's own problem text wins; the header's mismatch between announced and present
    // bytes is mentioned when there is none.
    if (!sound.problem.empty()) {
      note += "; " + sound.problem;
    } else if (check.data_claimed != 0) {
      note += "; decoding stopped at " + PlayTimeText(static_cast<double>(sound.samples.size()) / sound.rate_hz) +
              ": the data chunk announces " + std::to_string(check.data_claimed) + " bytes, the file holds " +
              std::to_string(check.data_present);
    }
    if (sound.cut)
      note += "; only the first " + PlayTimeText(static_cast<double>(sound.samples.size()) / sound.rate_hz) +
              " converted, as much as the memory holds";
    bytes = std::make_shared<const ShownFile>(EightBitWave(sound.rate_hz, sound.samples));
  }
  notes_.push_back(note);
  // A conversion cut at this run's memory would be too short for a run with more of it.
  if (steady && bytes && !sound.cut) {
    // Written beside the playing; the run's end waits for it.
    const SoundFileKey now{path, static_cast<std::uint64_t>(before.st_size), ModifiedNs(before)};
    // The thread owns copies of all it uses. Its shared pointer keeps the image alive however long
    // the write takes.
    writers_.emplace_back([cache = cache_, now, note, bytes]() mutable { cache.Store(now, note, bytes->InMemory()); });
  }
  // A conversion of a file that kept changing is still shown in this run, though not cached.
  return bytes;
}

}  // namespace host
