/*
 * Keeps a note and an image for each sound file in one folder, an entry per file path, so that
 * later runs can take them from disk. Store writes an entry under a temporary name, renames it
 * into place and then has Prune bring the folder back under limit_bytes_. Find checks an entry
 * against the key and its checksum, and sets its modification time to now; Prune reads that time
 * as the last use. Most failures just mean no entry: Find returns nullopt and Store returns
 * silently. An empty folder_ turns both off.
 */
#include "platform/host/sound_cache.h"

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

constexpr char kMagic[16] = {'V', 'O', 'X', 'T', 'A', 'N', 'E', ' ', 's', 'o', 'u', 'n', 'd', ' ', '1', '\n'};
constexpr const char* kEntrySuffix = ".snd8";
// Limits the path and the note, so that Find never sizes a buffer from an unchecked length.
constexpr std::uint32_t kMaxTextBytes = 1 << 16;
// A temporary file this old is what a player that died while writing left behind.
constexpr std::time_t kStaleTemporarySeconds = 600;

// The fixed part of an entry; the path, the note and the image follow it.
struct EntryHead {
  // The struct is written and read as raw memory, so the order and width of its fields and the
  // machine's byte order are the file format. After a change to them kMagic must change too; Find
  // then removes the older entries it meets.
  char magic[16];
  std::uint64_t size;
  std::int64_t modified_ns;
  std::uint32_t path_bytes;
  std::uint32_t note_bytes;
  std::uint64_t image_bytes;
  std::uint64_t checksum;  // of the note and the image
};

// True only when all `count` bytes were read; the end of the file before that is a failure. A
// count of 0 succeeds without a read, as an empty note needs.
bool ReadAt(int fd, void* buffer, std::size_t count, off_t at) {
  std::size_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(fd, static_cast<char*>(buffer) + done, count - done, at + static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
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

// `bits` must be 1 to 63, since 0 would shift by 64, which is undefined.
std::uint64_t Rotate(std::uint64_t v, int bits) { return v << bits | v >> (64 - bits); }

// The rotation makes the two parts count differently: without it, equal note and image checksums
// would cancel to 0 and swapped ones would go unnoticed.
std::uint64_t NoteAndImageChecksum(const std::string& note, std::span<const std::uint8_t> image) {
  return ContentChecksum(reinterpret_cast<const std::uint8_t*>(note.data()), note.size()) ^
         Rotate(ContentChecksum(image.data(), image.size()), 1);
}

// Creates each level in turn: "/a/b" makes "/a", then "/a/b", where find returns npos, substr
// takes the whole string and the loop ends. A level that exists already is fine.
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

// Mixes 32-byte blocks in four lanes of 8 bytes, then the rest byte by byte: 70 bytes are two
// blocks and 6 single bytes. The result names the entries and is stored in them, so a change here
// makes existing entries unfindable or damaged in Find's eyes.
std::uint64_t ContentChecksum(const std::uint8_t* bytes, std::size_t count) {
  constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  std::uint64_t lanes[4] = {kPrime1, kPrime2, ~kPrime1, ~kPrime2};
  std::size_t at = 0;
  for (; at + 32 <= count; at += 32) {
    for (std::size_t lane = 0; lane < 4; ++lane) {
      std::uint64_t word;
      std::memcpy(&word, bytes + at + lane * 8, 8);
      lanes[lane] = Rotate(lanes[lane] + word * kPrime2, 31) * kPrime1;
    }
  }
  std::uint64_t hash = Rotate(lanes[0], 1) + Rotate(lanes[1], 7) + Rotate(lanes[2], 12) + Rotate(lanes[3], 18);
  for (; at < count; ++at) hash = Rotate(hash ^ (bytes[at] * kPrime1), 11) * kPrime2;
  hash ^= count;
  hash ^= hash >> 33;
  hash *= kPrime2;
  hash ^= hash >> 29;
  return hash;
}

// Relative values are passed over, as they would depend on the working directory.
std::string SoundCache::DefaultFolder() {
  const char* cache = std::getenv("XDG_CACHE_HOME");
  if (cache && cache[0] == '/') return std::string(cache) + "/voxtane";
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.cache/voxtane";
  return {};
}

// Only the path goes into the name, so a sound file that changed gets the same entry and Store
// replaces the old one. Two paths with equal checksums would share an entry, which is why the full
// path is stored and compared in Find.
std::string SoundCache::EntryPath(const SoundFileKey& key) const {
  char name[24];
  std::snprintf(name, sizeof name, "%016llx",
                static_cast<unsigned long long>(
                    ContentChecksum(reinterpret_cast<const std::uint8_t*>(key.path.data()), key.path.size())));
  return folder_ + "/" + name + kEntrySuffix;
}

std::optional<CachedSound> SoundCache::Find(const SoundFileKey& key) {
  if (folder_.empty()) return std::nullopt;
  const std::string path = EntryPath(key);
  // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a symbolic link at
  // this name; the S_ISREG test then turns down what is no regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  EntryHead head{};
  // Stays true until the head and the path have been read, so an entry cut short or of another
  // format is removed at the end.
  bool damaged = true;
  std::optional<CachedSound> found;
  // The order matters: the head is read before its fields are used, and the lengths are checked
  // against their limits and the file's size before buffers are sized from them.
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && ReadAt(fd, &head, sizeof head, 0) &&
      std::memcmp(head.magic, kMagic, sizeof kMagic) == 0 && head.path_bytes <= kMaxTextBytes &&
      head.note_bytes <= kMaxTextBytes && head.image_bytes <= limit_bytes_ &&
      sizeof head + head.path_bytes + head.note_bytes + head.image_bytes == static_cast<std::uint64_t>(info.st_size)) {
    std::string entry_path(head.path_bytes, '\0');
    CachedSound sound;
    sound.note.resize(head.note_bytes);
    if (ReadAt(fd, entry_path.data(), entry_path.size(), sizeof head)) {
      damaged = false;
      // An entry of another file (or of this one before it changed) is no damage: the next
      // store replaces it.
      if (entry_path == key.path && head.size == key.size && head.modified_ns == key.modified_ns) {
        sound.image.resize(head.image_bytes);
        const auto note_at = static_cast<off_t>(sizeof head + head.path_bytes);
        damaged = !ReadAt(fd, sound.note.data(), sound.note.size(), note_at) ||
                  !ReadAt(fd, sound.image.data(), sound.image.size(), note_at + static_cast<off_t>(head.note_bytes)) ||
                  NoteAndImageChecksum(sound.note, sound.image) != head.checksum;
        if (!damaged) {
          ::futimens(fd, nullptr);  // used now: the last to go when the cache is full
          found = std::move(sound);
        }
      }
    }
  }
  ::close(fd);
  if (damaged) ::unlink(path.c_str());
  return found;
}

// Replaces any entry of the same name in one step: a reader sees the old entry or the complete new
// one, because rename swaps them atomically.
void SoundCache::Store(const SoundFileKey& key, const std::string& note, std::span<const std::uint8_t> image) {
  if (folder_.empty()) return;
  EntryHead head{};
  std::memcpy(head.magic, kMagic, sizeof kMagic);
  head.size = key.size;
  head.modified_ns = key.modified_ns;
  head.path_bytes = static_cast<std::uint32_t>(key.path.size());
  head.note_bytes = static_cast<std::uint32_t>(note.size());
  head.image_bytes = image.size();
  head.checksum = NoteAndImageChecksum(note, image);
  // Uses the full sizes, so a length the casts above cut short never reaches the disk. An entry
  // that passes fits the limit on its own, so Prune can keep it.
  if (key.path.size() > kMaxTextBytes || note.size() > kMaxTextBytes ||
      sizeof head + key.path.size() + note.size() + image.size() > limit_bytes_)
    return;
  if (!MakeFolders(folder_)) return;
  const std::string path = EntryPath(key);
  std::random_device random;
  // Process id and random number keep writers apart, and O_EXCL refuses a name already in use. The
  // file lies in the same folder because rename cannot cross file systems.
  const std::string temporary = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(random());
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;
  const bool written = WriteAll(fd, &head, sizeof head) && WriteAll(fd, key.path.data(), key.path.size()) &&
                       WriteAll(fd, note.data(), note.size()) && WriteAll(fd, image.data(), image.size());
  // close stands first so that it runs even after a failed write; it can also report a write error
  // late. The rename happens only when both went well.
  if (::close(fd) != 0 || !written || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return;
  }
  Prune(path);
}

// Removes the entries unused for longest until the rest fit limit_bytes_, but never `kept`, the
// one just stored.
void SoundCache::Prune(const std::string& kept) {
  DIR* folder = ::opendir(folder_.c_str());
  if (!folder) return;
  struct Entry {
    std::string path;
    std::uint64_t bytes;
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
    if (name.find(std::string(kEntrySuffix) + ".tmp") != std::string::npos) {
      // A younger temporary may belong to a writer still at work. Either way it does not count
      // towards the total.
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
    if (entry.path == kept) continue;
    // With a limit of 100 and entries of 50, 40 and 30 bytes, oldest first, the total is 120;
    // removing the first leaves 70 and the loop stops. An entry that cannot be removed still
    // counts, and the next one is tried.
    if (::unlink(entry.path.c_str()) == 0) total -= entry.bytes;
  }
}

}  // namespace host
