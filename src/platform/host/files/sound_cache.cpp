/*
 * Keeps converted sounds on disk, one file per source path, with the file system as the only state
 * shared between players. Store writes a head, path, note and image to a temporary file, renames
 * it into place and lets Prune trim the folder. Find goes the other way: it checks the head, the
 * key and the checksum in turn, then hands the open descriptor to a ShownFile that reads the image
 * in place. ContentChecksum serves both for entry names and for contents, so changing its result
 * makes existing entries unreachable.
 */
#include "platform/host/files/sound_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>

namespace host {

namespace {

// Exactly 16 characters with no terminating zero, compared whole. Find removes an entry that
// starts with anything else, so a new value here retires entries of an older layout.
constexpr char kMagic[16] = {'V', 'O', 'X', 'T', 'A', 'N', 'E', ' ', 's', 'o', 'u', 'n', 'd', ' ', '2', '\n'};
constexpr const char* kEntrySuffix = ".snd8";
constexpr std::uint32_t kMaxTextBytes = 1 << 16;
// A temporary file this old is what a player that died while writing left behind.
constexpr std::time_t kStaleTemporarySeconds = 600;

// The fixed part of an entry; the path, the note and the image follow it.
struct EntryHead {
  // The fields fill 56 bytes without padding and go to disk raw, in the machine's own byte order.
  char magic[16];
  std::uint64_t size;
  std::int64_t modified_ns;
  std::uint32_t path_bytes;
  std::uint32_t note_bytes;
  std::uint64_t image_bytes;
  std::uint64_t checksum;  // of the note and the image
};

bool ReadAt(int fd, void* buffer, std::size_t count, off_t at) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, count - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before `count` bytes, which is a failure here: callers want all or
    // nothing.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, std::size_t count) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t put = ::write(fd, static_cast<const char*>(buffer) + done, count - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

// `bits` must lie between 1 and 63; at 0 the right shift would be by 64, which is undefined.
std::uint64_t Rotate(std::uint64_t v, int bits) { return v << bits | v >> (64 - bits); }

// The rotation keeps equal checksums from cancelling out: without it, a note and an image with the
// same bytes would give 0 whatever they held.
std::uint64_t NoteAndImageChecksum(const std::string& note, std::uint64_t image_checksum) {
  return ChecksumOf(reinterpret_cast<const std::uint8_t*>(note.data()), note.size()) ^ Rotate(image_checksum, 1);
}

// The checksum of `count` bytes of `fd` from `at` on, read a piece at a time; false when they
// cannot all be read.
bool ChecksumOfFile(int fd, off_t at, std::uint64_t count, std::uint64_t& checksum) {
  constexpr std::size_t kPieceBytes = 256 * 1024;
  // Bytes beyond a whole block go to the tail, so an uneven piece in mid-stream would give another
  // sum than Store got from the image in one go.
  static_assert(kPieceBytes % ContentChecksum::kBlockBytes == 0);
  std::vector<std::uint8_t> piece(kPieceBytes);
  ContentChecksum sum;
  for (std::uint64_t done = 0; done < count;) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kPieceBytes, count - done));
    if (!ReadAt(fd, piece.data(), want, at + static_cast<off_t>(done))) return false;
    sum.Add(piece.data(), want);
    done += want;
  }
  checksum = sum.Value();
  return true;
}

// Makes each parent in turn, then the folder itself: "/home/u" gives "/home", then, when no slash
// is left, substr takes the whole string.
bool MakeFolders(const std::string& folder) {
  for (std::size_t slash = 1; slash != std::string::npos;) {
    slash = folder.find('/', slash + 1);
    const std::string part = folder.substr(0, slash);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

namespace {
constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
}  // namespace

ContentChecksum::ContentChecksum() : lanes_{kPrime1, kPrime2, ~kPrime1, ~kPrime2}, tail_(0) {}

// Whole blocks feed the four lanes, 8 bytes each, and the rest goes bytewise into the tail: 70
// bytes make two blocks and 6 tail bytes.
void ContentChecksum::Add(const std::uint8_t* bytes, std::size_t count) {
  std::size_t at = 0;
  for (; at + kBlockBytes <= count; at += kBlockBytes) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      std::uint64_t word;
      std::memcpy(&word, bytes + at + lane * 8, 8);
      lanes_[lane] = Rotate(lanes_[lane] + word * kPrime2, 31) * kPrime1;
    }
  }
  for (; at < count; ++at) tail_ = Rotate(tail_ ^ (bytes[at] * kPrime1), 11) * kPrime2;
  count_ += count;
}

std::uint64_t ContentChecksum::Value() const {
  std::uint64_t hash = Rotate(lanes_[0], 1) + Rotate(lanes_[1], 7) + Rotate(lanes_[2], 12) + Rotate(lanes_[3], 18);
  // A zero byte leaves a zero tail at zero, so only the count tells one such byte from empty
  // input.
  hash ^= tail_ ^ count_;
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  return hash;
}

std::uint64_t ChecksumOf(const std::uint8_t* bytes, std::size_t count) {
  ContentChecksum sum;
  sum.Add(bytes, count);
  return sum.Value();
}

ShownFile::~ShownFile() {
  if (fd_ >= 0) ::close(fd_);
}

// A position at or past the end succeeds with `got` 0. With a size of 100, reading 32 bytes from
// 90 gives 10.
bool ShownFile::Read(std::uint64_t position, std::span<std::uint8_t> out, std::size_t& got) const {
  got = 0;
  if (position >= size_) return true;
  const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), size_ - position));
  if (fd_ < 0) {
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(position), count, out.begin());
    got = count;
    return true;
  }
  while (got < count) {
    const ssize_t done = ::pread(fd_, out.data() + got, count - got, static_cast<off_t>(offset_ + position + got));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return false;
    if (done == 0) break;  // the entry was cut meanwhile: the program sees a short read
    got += static_cast<std::size_t>(done);
  }
  return true;
}

// A failed read gives an empty vector, a short one just the bytes that came.
std::vector<std::uint8_t> ShownFile::All() const {
  std::vector<std::uint8_t> all(static_cast<std::size_t>(size_));
  std::size_t got = 0;
  if (!Read(0, all, got)) got = 0;
  all.resize(got);
  return all;
}

std::string SoundCache::DefaultFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/voxtane";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/voxtane";
  return {};
}

// Only the path is hashed, so a changed file maps to the same name and its next store replaces the
// old entry. Paths whose checksums collide share a name too, which is why Find compares the stored
// path.
std::string SoundCache::EntryPath(const SoundFileKey& key) const {
  char name[24];
  std::snprintf(name,
                sizeof name,
                "%016llx",
                static_cast<unsigned long long>(
                    ChecksumOf(reinterpret_cast<const std::uint8_t*>(key.path.data()), key.path.size())));
  return folder_ + "/" + name + kEntrySuffix;
}

std::optional<CachedSound> SoundCache::Find(const SoundFileKey& key) {
  if (folder_.empty()) return std::nullopt;
  const std::string path = EntryPath(key);
  // O_NONBLOCK keeps a pipe of this name from stalling the open; the S_ISREG test below then turns
  // it down.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  EntryHead head{};
  // Assumed until the head and path have been read, so that any check failing before then gets the
  // entry removed.
  bool damaged = true;
  std::optional<CachedSound> found;
  // The lengths are bounded before they are added or used to allocate. A path of 20, a note of 30
  // and an image of 1000 bytes need a file of exactly 56 + 20 + 30 + 1000 = 1106, so a cut entry
  // fails without its image being read.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ReadAt(fd, &head, sizeof head, 0) &&
      std::memcmp(head.magic, kMagic, sizeof kMagic) == 0 && head.path_bytes <= kMaxTextBytes &&
      head.note_bytes <= kMaxTextBytes && head.image_bytes <= limit_bytes_ &&
      sizeof head + head.path_bytes + head.note_bytes + head.image_bytes == static_cast<std::uint64_t>(info.st_size)) {
    std::string entry_path(head.path_bytes, '\0');
    std::string note(head.note_bytes, '\0');
    if (ReadAt(fd, entry_path.data(), entry_path.size(), sizeof head)) {
      damaged = false;
      // An entry of another file (or of this one before it changed) is no damage: the next
      // store replaces it.
      if (entry_path == key.path && head.size == key.size && head.modified_ns == key.modified_ns) {
        const auto note_at = static_cast<off_t>(sizeof head + head.path_bytes);
        const off_t image_at = note_at + static_cast<off_t>(head.note_bytes);
        std::uint64_t image_checksum = 0;
        damaged = !ReadAt(fd, note.data(), note.size(), note_at) ||
                  !ChecksumOfFile(fd, image_at, head.image_bytes, image_checksum) ||
                  NoteAndImageChecksum(note, image_checksum) != head.checksum;
        if (!damaged) {
          ::futimens(fd, nullptr);  // used now: the last to go when the cache is full
          // The program reads the image from the entry; an entry replaced or removed meanwhile
          // stays readable through the descriptor.
          found = CachedSound{
              std::move(note),
              std::make_shared<const ShownFile>(fd, static_cast<std::uint64_t>(image_at), head.image_bytes)};
        }
      }
    }
  }
  // Once found, the descriptor belongs to the ShownFile, which closes it.
  if (!found) ::close(fd);
  if (damaged) ::unlink(path.c_str());
  return found;
}

void SoundCache::Store(const SoundFileKey& key, const std::string& note, std::span<const std::uint8_t> image) {
  if (folder_.empty()) return;
  EntryHead head{};
  std::memcpy(head.magic, kMagic, sizeof kMagic);
  head.size = key.size;
  head.modified_ns = key.modified_ns;
  head.path_bytes = static_cast<std::uint32_t>(key.path.size());
  head.note_bytes = static_cast<std::uint32_t>(note.size());
  head.image_bytes = image.size();
  head.checksum = NoteAndImageChecksum(note, ChecksumOf(image.data(), image.size()));
  // Tests the full sizes, not the 32-bit ones in the head, so a length shortened by the casts is
  // never written.
  if (key.path.size() > kMaxTextBytes || note.size() > kMaxTextBytes ||
      sizeof head + key.path.size() + note.size() + image.size() > limit_bytes_)
    return;
  if (!MakeFolders(folder_)) return;
  const std::string path = EntryPath(key);
  std::random_device random;
  // The ".tmp" after the entry suffix is what Prune knows leftovers by.
  const std::string temporary = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(random());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = WriteAll(fd, &head, sizeof head) && WriteAll(fd, key.path.data(), key.path.size()) &&
                       WriteAll(fd, note.data(), note.size()) && WriteAll(fd, image.data(), image.size());
  // The close comes first so that it runs even after a failed write, and its own error also stops
  // the rename.
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return;
  }
  Prune(path);
}

void SoundCache::Prune(const std::string& kept) {
  DIR* folder = ::opendir(folder_.c_str());
  if (!folder) return;
  struct Entry {
    std::string path;
    std::uint64_t bytes;
    // The modification time, which Find renews on each hit.
    std::int64_t used_ns;
  };
  std::vector<Entry> entries;
  std::uint64_t total = 0;
  const std::time_t now = std::time(nullptr);
  while (const dirent* item = ::readdir(folder)) {
    const std::string name = item->d_name;
    const std::string path = folder_ + "/" + name;
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    // Temporaries are left out of the total; a younger one may still be in another player's hands.
    if (name.find(std::string(kEntrySuffix) + ".tmp") != std::string::npos) {
      if (now - info.st_mtime > kStaleTemporarySeconds) ::unlink(path.c_str());
      continue;
    }
    if (!EndsWith(name, kEntrySuffix)) continue;
    const auto bytes = static_cast<std::uint64_t>(info.st_size);
    entries.push_back({path, bytes, std::int64_t{info.st_mtim.tv_sec} * 1000000000 + info.st_mtim.tv_nsec});
    total += bytes;
  }
  ::closedir(folder);
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.used_ns < b.used_ns; });
  for (const Entry& entry : entries) {
    if (total <= limit_bytes_) break;
    // The entry just stored stays even if its time sorts it among the oldest.
    if (entry.path == kept) continue;
    // Only a removal that worked lowers the total; otherwise the loop moves on to the next oldest.
    // With a limit of 100 and 130 in all, dropping 20 and then 15 leaves 95 and ends it.
    if (::unlink(entry.path.c_str()) == 0) total -= entry.bytes;
  }
}

}  // namespace host
