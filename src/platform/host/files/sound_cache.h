#pragma once
// Converted sound files kept on disk for the next start: one entry a sound file, in
// $XDG_CACHE_HOME/voxtane (default ~/.cache/voxtane), valid while the file keeps its path, size
// and modification time; at most kCacheLimitBytes in all, the entries used longest ago going
// first. An entry carries a checksum of what it holds: a damaged or cut one is removed and
// made anew. Entries are written under a name of their own and renamed into place, so two
// players converting the same file at once both leave a whole entry. Nothing here fails a
// start: a cache that cannot be read or written costs only the conversion.
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace host {

inline constexpr std::uint64_t kCacheLimitBytes = 256ull << 20;

// What identifies a file's content for the cache.
struct SoundFileKey {
  std::string path;  // absolute
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const SoundFileKey&) const = default;
};

// What a program reads of a file shown converted: the converted bytes in memory, or the same
// bytes in a cache entry, read from it as from any file (a 10 MB image then costs no 10 MB of
// fresh memory on the way to the first sound).
class ShownFile {
 public:
  explicit ShownFile(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)), size_(bytes_.size()) {}
  ShownFile(int fd, std::uint64_t offset, std::uint64_t size) : fd_(fd), offset_(offset), size_(size) {}  // owns fd
  ~ShownFile();
  ShownFile(const ShownFile&) = delete;
  ShownFile& operator=(const ShownFile&) = delete;

  std::uint64_t size() const { return size_; }
  // Up to out.size() bytes from `position` on, fewer at the end; false when the entry cannot be
  // read (errno says why).
  bool Read(std::uint64_t position, std::span<std::uint8_t> out, std::size_t& got) const;
  std::span<const std::uint8_t> InMemory() const { return bytes_; }  // empty for an entry's
  std::vector<std::uint8_t> All() const;

 private:
  std::vector<std::uint8_t> bytes_;
  int fd_ = -1;
  std::uint64_t offset_ = 0;
  std::uint64_t size_;
};

struct CachedSound {
  std::string note;                        // the line said when it was converted
  std::shared_ptr<const ShownFile> image;  // the file as the program sees it
};

class SoundCache {
 public:
  // The folder from the environment ($XDG_CACHE_HOME when absolute, else $HOME/.cache), or
  // `folder` as given; an empty folder is a cache that keeps nothing.
  static std::string DefaultFolder();
  explicit SoundCache(std::string folder, std::uint64_t limit_bytes = kCacheLimitBytes)
      : folder_(std::move(folder)), limit_bytes_(limit_bytes) {}

  std::optional<CachedSound> Find(const SoundFileKey& key);
  // Writes the entry and drops the oldest ones beyond the limit; quietly does nothing when it
  // cannot.
  void Store(const SoundFileKey& key, const std::string& note, std::span<const std::uint8_t> image);

  const std::string& folder() const { return folder_; }

 private:
  std::string EntryPath(const SoundFileKey& key) const;
  void Prune(const std::string& kept);

  std::string folder_;
  std::uint64_t limit_bytes_;
};

// A 64-bit checksum of bytes, fast enough to check a whole entry on every start; taken in
// pieces, every piece but the last a multiple of kBlockBytes long.
class ContentChecksum {
 public:
  static constexpr std::size_t kBlockBytes = 32;
  ContentChecksum();
  void Add(const std::uint8_t* bytes, std::size_t count);
  std::uint64_t Value() const;

 private:
  std::uint64_t lanes_[4];
  std::uint64_t tail_;
  std::uint64_t count_ = 0;
};
std::uint64_t ChecksumOf(const std::uint8_t* bytes, std::size_t count);

}  // namespace host
