#pragma once
// The names in host folders, each listed once and read again only when the folder has
// changed. A DOS name matches a host name regardless of case, so finding one reads the
// whole folder, and the programs' start looks up every folder of a path several times:
// a Downloads folder of thousands of files made the start-up take tens of milliseconds.
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <map>
#include <string>
#include <vector>

namespace host {

class FolderListings {
 public:
  // A listing is kept only of a folder unchanged for `settled_seconds` before it was read: a
  // change within a file system's timestamp granularity (2 s on FAT) could leave the folder's
  // times as they were.
  static constexpr time_t kSettledSeconds = 2;
  explicit FolderListings(time_t settled_seconds = kSettledSeconds) : settled_seconds_(settled_seconds) {}

  // The entries of `folder` other than . and .., in the folder's own order; null, with errno
  // set, when it cannot be listed. Valid until the next call.
  const std::vector<std::string>* Names(const std::string& folder);

  // How many times a folder was read from the file system, for the tests.
  std::size_t reads() const { return reads_; }

  // Folders kept at most; a further one empties the store (the programs use a handful).
  static constexpr std::size_t kMaxFolders = 16;

 private:
  struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified{};
    timespec changed{};
    bool kept = false;  // settled when read: valid while the folder's times stay
    std::vector<std::string> names;
  };
  bool SettledBefore(const timespec& changed, const timespec& read_at) const {
    return changed.tv_sec + settled_seconds_ < read_at.tv_sec;
  }

  time_t settled_seconds_;
  std::map<std::string, Listing> listings_;
  std::size_t reads_ = 0;
};

}  // namespace host
