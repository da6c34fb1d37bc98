#include "platform/host/files/folder_listings.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>

namespace host {

namespace {

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// A change made now gets a time at or after this one: the kernel stamps files from the coarse
// clock, read here before the folder is.
timespec CoarseNow() {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &now);
  return now;
}

}  // namespace

const std::vector<std::string>* FolderListings::Names(const std::string& folder) {
  const timespec read_at = CoarseNow();
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return nullptr;
  const auto known = listings_.find(folder);
  if (known != listings_.end()) {
    const Listing& listing = known->second;
    if (listing.kept && listing.device == info.st_dev && listing.inode == info.st_ino &&
        SameTime(listing.modified, info.st_mtim) && SameTime(listing.changed, info.st_ctim)) {
      return &listing.names;
    }
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return nullptr;
  ++reads_;
  if (known == listings_.end() && listings_.size() >= kMaxFolders) listings_.clear();
  Listing& listing = listings_[folder];
  listing.device = info.st_dev;
  listing.inode = info.st_ino;
  listing.modified = info.st_mtim;
  listing.changed = info.st_ctim;
  listing.kept = SettledBefore(info.st_mtim, read_at) && SettledBefore(info.st_ctim, read_at);
  listing.names.clear();
  int error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;  // 0 at the end
      break;
    }
    const std::string_view name(entry->d_name);
    if (name != "." && name != "..") listing.names.emplace_back(name);
  }
  ::closedir(dir);
  if (error != 0) {  // a listing cut short is not kept
    listings_.erase(folder);
    errno = error;
    return nullptr;
  }
  return &listing.names;
}

}  // namespace host
