/*
 * Serves DOS file calls from Linux folders. Parse splits a DOS path into a drive and components,
 * DriveRoot gives the host folder of that drive, and ResolveFolder walks down from there, letting
 * PickEntry choose the host entry behind each typed name. The final component then ends in a find
 * record, a host path or a slot of the handle table, through which Read, Seek and Close work.
 * Look-ups share the folder listings and the names the user typed, so PreferTypedPath has to run
 * before the look-ups it is meant to steer.
 */
#include "platform/host/files/host_file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <span>
#include <utility>
#include <vector>

#include "platform/host/files/dos_errors.h"
#include "platform/host/files/dos_names.h"

namespace host {

using pc::DosError;

namespace {

// The slash is added only where it is missing, so the root "/" and "srv" give "/srv" and not
// "//srv".
std::string JoinHost(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string WorkingDirectory() {
  std::vector<char> buffer(PATH_MAX);
  // getcwd reports ERANGE when the buffer is too small for the path; the buffer doubles until it
  // fits.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";  // a removed working directory: fall back to the root
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

// One component of a parsed path. Components taken from the working directory are host names
// already and are used as they are; those the caller typed are resolved case-insensitively.
struct Component {
  std::string text;
  bool host_exact = false;
};

struct ParsedPath {
  char drive = 'C';
  std::vector<Component> parts;
};

// Works on the text alone apart from reading the working directory, so a parsed path need not
// exist. Empty pieces and "." are dropped, hence no component is ever empty, and callers may take
// front() of its text. With /srv/music as working directory, "..\SONG.VOC" becomes srv and
// SONG.VOC.
ParsedPath Parse(std::string_view dos_path) {
  dos_path = dos_path.substr(0, dos_path.find('\0'));  // a DOS name ends at its zero byte
  ParsedPath parsed;
  std::size_t pos = 0;
  if (dos_path.size() >= 2 && dos_path[1] == ':') {
    const char letter = UpperAscii(dos_path[0]);
    // A colon after anything but a letter is no drive: "1:X" stays whole as a name on C:.
    if (letter >= 'A' && letter <= 'Z') {
      parsed.drive = letter;
      pos = 2;
    }
  }
  const bool from_root = pos < dos_path.size() && IsDosSeparator(dos_path[pos]);
  // Only C: has a current directory, so "D:SONG.VOC" and "D:\SONG.VOC" parse alike.
  if (!from_root && parsed.drive == 'C') {
    const std::string cwd = WorkingDirectory();
    std::size_t start = 0;
    while (start < cwd.size()) {
      std::size_t end = cwd.find('/', start);
      if (end == std::string::npos) end = cwd.size();
      if (end > start) parsed.parts.push_back({cwd.substr(start, end - start), true});
      start = end + 1;
    }
  }
  while (pos < dos_path.size()) {
    std::size_t end = pos;
    while (end < dos_path.size() && !IsDosSeparator(dos_path[end])) ++end;
    const std::string_view piece = dos_path.substr(pos, end - pos);
    if (piece == "..") {
      // This can also remove a component that came from the working directory; at the root there
      // is nothing to remove and the path stays there.
      if (!parsed.parts.empty()) parsed.parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parsed.parts.push_back({std::string(piece), false});
    }
    pos = end + 1;
  }
  return parsed;
}

enum class Kind { kFolder, kRegular, kAny };

// Rank of a host object for a wanted kind: 0 best, 1 acceptable, -1 not at all.
int KindRank(const struct stat& info, Kind want) {
  switch (want) {
    case Kind::kFolder:
      return S_ISDIR(info.st_mode) ? 0 : -1;
    case Kind::kRegular:
      return S_ISREG(info.st_mode) ? 0 : -1;
    case Kind::kAny:
      // A folder or device is still acceptable here, so that Open can refuse it as such and
      // HostPath can return it, but a regular file of the same DOS name beats it.
      return S_ISREG(info.st_mode) ? 0 : 1;
  }
  return -1;
}

// The name of `folder` the user typed that `name` stands for, of the best kind; empty when none.
std::string TypedEntry(std::span<const TypedName> typed, const std::string& folder, std::string_view name, Kind want) {
  // Without typed names the stat below would be wasted on every component of every look-up.
  if (typed.empty()) return {};
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0) return {};
  for (const TypedName& entry : typed) {
    // Device and inode identify the folder, so the name is found whichever path or link led here.
    if (entry.folder_device != info.st_dev || entry.folder_inode != info.st_ino) continue;
    if (!EqualIgnoringCase(DosNameOfHost(entry.name), name)) continue;
    struct stat entry_info {};
    // Only rank 0 counts: a typed folder does not hide a regular file when any kind is wanted, and
    // a typed entry since deleted is passed over.
    if (stat(JoinHost(folder, entry.name).c_str(), &entry_info) == 0 && KindRank(entry_info, want) == 0)
      return entry.name;
  }
  return {};
}

// Picks the entry of `folder` that the DOS name `name` stands for: the one the user typed, else
// among the entries of the best kind rank the exact spelling, else the first in name order.
DosError PickEntry(FolderListings& listings,
                   std::span<const TypedName> typed,
                   const std::string& folder,
                   std::string_view name,
                   Kind want,
                   std::string& found) {
  if (std::string entry = TypedEntry(typed, folder, name, want); !entry.empty()) {
    found = std::move(entry);
    return DosError::kNone;
  }
  struct stat info {};
  int exact_rank = -1;
  // The exact spelling is tried with one stat before the folder is listed. At rank 0 nothing in
  // the listing could beat it, so the search ends here; at rank 1 it is merely the entry to beat.
  if (stat(JoinHost(folder, name).c_str(), &info) == 0) {
    exact_rank = KindRank(info, want);
    if (exact_rank == 0) {
      found = std::string(name);
      return DosError::kNone;
    }
  }
  const std::vector<std::string>* entries = listings.Names(folder);
  if (entries == nullptr) {
    // Copied at once, since errno may be overwritten by any later library call.
    const int error = errno;
    if (exact_rank >= 0) {  // a folder we may enter but not list: the exact name still works
      found = std::string(name);
      return DosError::kNone;
    }
    // It is the folder that is missing here. DosErrorFromErrno would turn ENOENT into "file not
    // found", which FindFirst reports as an ordinary search without matches.
    if (error == ENOENT || error == ENOTDIR) return DosError::kPathNotFound;
    return DosErrorFromErrno(error);
  }
  int best_rank = exact_rank;
  std::string best = exact_rank >= 0 ? std::string(name) : std::string();
  for (const std::string& candidate : *entries) {
    // The exact spelling was already ranked above, and `best` holds it if it was acceptable.
    if (candidate == name) continue;
    // Most names are plain ASCII, which the PC's spelling leaves as long as it is: one of
    // another length is not the name, and is passed over without a conversion (a folder such
    // as /tmp may hold hundreds).
    const bool ascii = std::all_of(candidate.begin(), candidate.end(), [](char c) { return (c & 0x80) == 0; });
    // Names with other characters must be converted before lengths are compared: "ä.txt" takes 6
    // bytes in UTF-8 but 5 in code page 437.
    if (ascii && candidate.size() != name.size()) continue;
    if (!EqualIgnoringCase(DosNameOfHost(candidate), name)) continue;
    // A link whose target is gone fails here and is skipped, as is an entry deleted since the
    // listing was read.
    if (stat(JoinHost(folder, candidate).c_str(), &info) != 0) continue;
    const int rank = KindRank(info, want);
    if (rank < 0) continue;
    // Kind decides first, then the exact spelling, then name order. If "SONG" is a folder and
    // "song" a regular file, a look-up of SONG for any kind takes "song"; between two regular
    // files "Song" and "song" it takes "Song".
    const bool better =
        best_rank < 0 || rank < best_rank || (rank == best_rank && !(best == name) && ComesBefore(candidate, best));
    if (better) {
      best_rank = rank;
      best = candidate;
    }
  }
  if (best_rank < 0) return DosError::kFileNotFound;
  found = std::move(best);
  return DosError::kNone;
}

// Hours lie in bits 11 to 15, minutes in 5 to 10 and seconds, halved to fit five bits, in 0 to 4:
// 13:45:30 gives 6DAFh, and 13:45:31 the same.
std::uint16_t PackDosTime(const std::tm& t) {
  return static_cast<std::uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
}

// Years count from 1980 in the top seven bits, above four bits of month and five of day; tm_mon
// starts at 0, hence the + 1. 15 June 1993 is 13, 6 and 15, or 1ACFh.
std::uint16_t PackDosDate(const std::tm& t) {
  return static_cast<std::uint16_t>((t.tm_year + 1900 - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
}

void FillRecord(const struct stat& info, std::string_view name, pc::FindRecord& record) {
  std::uint8_t attribute = pc::kAttributeArchive;
  // Looks at the owner's write bit alone, not at whether this process could write the file.
  if ((info.st_mode & S_IWUSR) == 0) attribute |= pc::kAttributeReadOnly;
  if (!name.empty() && name.front() == '.') attribute |= pc::kAttributeHidden;
  record.attribute = attribute;
  std::tm local{};
  const std::time_t modified = info.st_mtime;
  localtime_r(&modified, &local);
  // DOS dates run from 1980 to 2107; times outside are pinned to the nearest end.
  const int year = local.tm_year + 1900;
  if (year < 1980) {
    record.time = 0;
    // 1 January 1980. Month and day count from 1, so an all-zero date would name no day.
    record.date = (1 << 5) | 1;
  } else if (year > 2107) {
    // 23:59:58, the last time the two-second steps can express.
    record.time = static_cast<std::uint16_t>(23 << 11 | 59 << 5 | 29);
    record.date = static_cast<std::uint16_t>(127 << 9 | 12 << 5 | 31);
  } else {
    record.time = PackDosTime(local);
    record.date = PackDosDate(local);
  }
  // The record's size is signed 32-bit; larger files report the largest size it can hold.
  record.size = info.st_size > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(info.st_size);
  // Converted before it is upper-cased; the program can hand this spelling back, and PickEntry
  // compares entries in the same form.
  record.name = UpperText(DosNameOfHost(name));
}

// Resolves the first `count` components of `parsed` to a host folder.
DosError ResolveFolder(FolderListings& listings,
                       std::span<const TypedName> typed,
                       const ParsedPath& parsed,
                       std::size_t count,
                       const std::string& root,
                       std::string& folder) {
  // DriveRoot gives an empty root for a drive that is not there.
  if (root.empty()) return DosError::kPathNotFound;
  folder = root;
  for (std::size_t i = 0; i < count; ++i) {
    const Component& part = parsed.parts[i];
    // Working directory components skip the wildcard test and the search, so a host folder with a
    // `?` in its name still works as the current one. Whether they exist is settled by the stat
    // after the loop.
    if (part.host_exact) {
      folder = JoinHost(folder, part.text);
      continue;
    }
    if (HasWildcard(part.text)) return DosError::kPathNotFound;
    std::string found;
    const DosError error = PickEntry(listings, typed, folder, part.text, Kind::kFolder, found);
    // A missing folder must read as "path not found", since callers give "file not found" a
    // meaning of its own for the last component.
    if (error == DosError::kFileNotFound) return DosError::kPathNotFound;
    if (error != DosError::kNone) return error;
    folder = JoinHost(folder, found);
  }
  struct stat info {};
  if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return DosError::kPathNotFound;
  return DosError::kNone;
}

}  // namespace

HostFileSystem::HostFileSystem(std::string drive_a_folder, std::string drive_b_folder)
    : drive_a_(std::move(drive_a_folder)), drive_b_(std::move(drive_b_folder)) {
  // Keep the folders absolute, so that a change of working directory does not move a drive.
  for (std::string* folder : {&drive_a_, &drive_b_}) {
    if (folder->empty()) continue;
    // realpath also resolves links and allocates its result, which has to be freed. It fails for a
    // folder that does not exist; such a path is merely made absolute and is looked at again on
    // each use.
    if (char* real = realpath(folder->c_str(), nullptr)) {
      *folder = real;
      std::free(real);
    } else if (folder->front() != '/') {
      *folder = JoinHost(WorkingDirectory(), *folder);
    }
  }
}

HostFileSystem::~HostFileSystem() {
  for (OpenFile& file : handles_) {
    if (file.fd >= 0) close(file.fd);
    file = {};
  }
}

std::string HostFileSystem::DriveRoot(char drive) const {
  switch (drive) {
    case 'A':
      return drive_a_;
    case 'B':
      return drive_b_;
    case 'C':
      return "/";
    default:
      // The range test also guards the index: D is 0 and Z is 22, the last element.
      if (drive >= kFirstSubstituteDrive && drive <= 'Z') return substitutes_[drive - kFirstSubstituteDrive];
      return {};
  }
}

// Slots fill from the front and are not given back, so a folder that has a letter is met before
// the first empty slot, and one pass both finds and assigns.
char HostFileSystem::DriveForFolder(const std::string& host_folder) {
  for (std::size_t i = 0; i < substitutes_.size(); ++i) {
    if (substitutes_[i].empty()) substitutes_[i] = host_folder;
    if (substitutes_[i] == host_folder) return static_cast<char>(kFirstSubstituteDrive + i);
  }
  return 0;
}

// `host_path` must not be empty, as its first character is read straight away. "Music/song.voc"
// records Music as a name in "." and then song.voc as a name in "Music/".
void HostFileSystem::PreferTypedPath(const std::string& host_path) {
  // Each component in the folder the path reaches it through, as the kernel resolves that
  // folder (links and ".." included); "." and ".." name no entry of their own.
  std::size_t start = host_path.front() == '/' ? 1 : 0;
  while (start < host_path.size()) {
    std::size_t end = host_path.find('/', start);
    if (end == std::string::npos) end = host_path.size();
    const std::string name = host_path.substr(start, end - start);
    // Keeps the trailing slash, which makes stat follow a link to the folder itself.
    const std::string folder = start == 0 ? "." : host_path.substr(0, start);
    struct stat info {};
    if (!name.empty() && name != "." && name != ".." && stat(folder.c_str(), &info) == 0) {
      const auto same = [&](const TypedName& t) {
        return t.folder_device == info.st_dev && t.folder_inode == info.st_ino && EqualIgnoringCase(t.name, name);
      };
      // A later argument's spelling takes the place of an earlier one's.
      std::erase_if(typed_names_, same);
      typed_names_.push_back({info.st_dev, info.st_ino, name});
    }
    start = end + 1;
  }
}

// Maps handle 5 to slot 0 and handle 19 to slot 14. The result points into the table, so it refers
// to another file once the slot is closed and opened again.
HostFileSystem::OpenFile* HostFileSystem::Handle(std::uint16_t handle) {
  if (handle < pc::kFirstFileHandle || handle >= pc::kFirstFileHandle + kHandleSlots) return nullptr;
  OpenFile& file = handles_[handle - pc::kFirstFileHandle];
  return file.open() ? &file : nullptr;
}

// Runs after FillRecord and replaces nothing but the size, so that a program which sizes its
// buffer from the find record gets the length that Open and Read will show it.
void HostFileSystem::ShowConverted(const std::string& path, const struct stat& info, pc::FindRecord& record) {
  if (!converted_) return;
  if (const ShownBytes shown = converted_->Shown(path, info))
    record.size = shown->size() > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(shown->size());
}

// Nothing is looked up, so the result may name a file that does not exist. From /srv/music,
// "song.voc" gives C:\SRV\MUSIC\SONG.VOC. Working directory parts are host names and need
// converting; typed parts are in the PC's spelling already.
std::string HostFileSystem::ExpandPath(std::string_view dos_path) const {
  const ParsedPath parsed = Parse(dos_path);
  std::string expanded{parsed.drive, ':', '\\'};
  for (std::size_t i = 0; i < parsed.parts.size(); ++i) {
    if (i > 0) expanded += '\\';
    const std::string& text = parsed.parts[i].text;
    expanded += UpperText(parsed.parts[i].host_exact ? DosNameOfHost(text) : text);
  }
  return expanded;
}

std::string HostFileSystem::CurrentDirectory() const { return ExpandPath("C:"); }

DosError HostFileSystem::FindFirst(std::string_view pattern, std::uint8_t attributes, pc::FindRecord& found) {
  const ParsedPath parsed = Parse(pattern);
  const std::string root = DriveRoot(parsed.drive);
  // The root itself is no entry of any folder. Returning here also keeps the size() - 1 below from
  // wrapping around.
  if (parsed.parts.empty()) return root.empty() ? DosError::kPathNotFound : DosError::kNoMoreFiles;
  std::string folder;
  const DosError folder_error = ResolveFolder(listings_, typed_names_, parsed, parsed.parts.size() - 1, root, folder);
  if (folder_error != DosError::kNone) return folder_error;
  const Component& last = parsed.parts.back();
  // A component of the working directory names a folder, which a find never reports.
  if (last.host_exact) return DosError::kNoMoreFiles;
  const bool want_hidden = (attributes & pc::kAttributeHidden) != 0;
  struct stat info {};
  std::string name;

  if (!HasWildcard(last.text)) {
    if (!want_hidden && last.text.front() == '.') return DosError::kNoMoreFiles;
    const DosError error = PickEntry(listings_, typed_names_, folder, last.text, Kind::kRegular, name);
    // For a find, a missing file is a search without matches, unlike a missing folder, which keeps
    // its own error.
    if (error == DosError::kFileNotFound) return DosError::kNoMoreFiles;
    if (error != DosError::kNone) return error;
    const std::string path = JoinHost(folder, name);
    if (stat(path.c_str(), &info) != 0) return DosError::kNoMoreFiles;
    FillRecord(info, name, found);
    ShowConverted(path, info, found);
    return DosError::kNone;
  }

  // A name the user typed wins here too: a blank in it reaches the program as a '?'.
  for (const TypedName& typed : typed_names_) {
    if (!MatchesDosPattern(last.text, DosNameOfHost(typed.name))) continue;
    // `typed_names_` covers all folders, so TypedEntry confirms that this one lies in `folder`, is
    // a regular file and is the entry its DOS name would resolve to.
    if (TypedEntry(typed_names_, folder, DosNameOfHost(typed.name), Kind::kRegular) != typed.name) continue;
    if (!want_hidden && typed.name.front() == '.') continue;
    const std::string path = JoinHost(folder, typed.name);
    if (stat(path.c_str(), &info) != 0) continue;
    FillRecord(info, typed.name, found);
    ShowConverted(path, info, found);
    return DosError::kNone;
  }
  const std::vector<std::string>* entries = listings_.Names(folder);
  if (entries == nullptr) return DosErrorFromErrno(errno);
  bool any = false;
  struct stat best_info {};
  for (const std::string& candidate : *entries) {
    if (!want_hidden && candidate.front() == '.') continue;
    // A name with a backslash could not be named back through DOS.
    if (candidate.find('\\') != std::string::npos) continue;
    // Keeps the smallest name seen so far instead of sorting the listing. This test and the
    // pattern come before the stat, so the file system is asked only about names that could win.
    if (any && !ComesBefore(candidate, name)) continue;
    if (!MatchesDosPattern(last.text, DosNameOfHost(candidate))) continue;
    if (stat(JoinHost(folder, candidate).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    any = true;
    name = candidate;
    // `info` is overwritten by the next candidate's stat, so the winner's is kept aside.
    best_info = info;
  }
  if (!any) return DosError::kNoMoreFiles;
  FillRecord(best_info, name, found);
  ShowConverted(JoinHost(folder, name), best_info, found);
  return DosError::kNone;
}

DosError HostFileSystem::Open(std::string_view name, std::uint8_t mode, std::uint16_t& handle) {
  // The low three bits hold the access, bits 4 to 6 the sharing mode; bit 3 must be clear and bit
  // 7 is ignored. Mode 40h passes as a read with sharing 4, 42h is refused as a write and 03h as
  // invalid.
  const std::uint8_t access = mode & 0x07;
  const std::uint8_t sharing = (mode >> 4) & 0x07;
  if (access > 2 || sharing > 4 || (mode & 0x08) != 0) return DosError::kInvalidAccessCode;
  if (access != 0) return DosError::kAccessDenied;  // these disks are read-only to programs
  if (name.empty()) return DosError::kFileNotFound;

  const ParsedPath parsed = Parse(name);
  const std::string root = DriveRoot(parsed.drive);
  if (root.empty()) return DosError::kPathNotFound;
  if (parsed.parts.empty()) return DosError::kAccessDenied;  // the root is a folder
  std::string folder;
  const DosError folder_error = ResolveFolder(listings_, typed_names_, parsed, parsed.parts.size() - 1, root, folder);
  if (folder_error != DosError::kNone) return folder_error;
  const Component& last = parsed.parts.back();
  std::string entry = last.text;
  if (!last.host_exact) {
    // A missing file keeps "file not found" here, where FindFirst turns it into "no more files".
    const DosError error = PickEntry(listings_, typed_names_, folder, last.text, Kind::kAny, entry);
    if (error != DosError::kNone) return error;
  }
  const std::string path = JoinHost(folder, entry);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) return DosErrorFromErrno(errno);
  // Checked before the open, because opening a device or a pipe can itself have effects.
  if (!S_ISREG(info.st_mode)) return DosError::kAccessDenied;

  std::size_t slot = 0;
  while (slot < kHandleSlots && handles_[slot].open()) ++slot;
  // The table is checked before the descriptor is opened, so this return has nothing to close.
  if (slot == kHandleSlots) return DosError::kTooManyOpenFiles;
  // Non-blocking so that a pipe put in the file's place between the checks cannot hang us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return DosErrorFromErrno(errno);
  // Repeated on the descriptor, as the path may name another object by now; `info` then describes
  // the file actually opened, and the conversion below relies on it.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return DosError::kAccessDenied;
  }
  OpenFile file;
  file.fd = fd;
  if (converted_) {
    if (ShownBytes shown = converted_->Shown(path, info)) {
      close(fd);  // read from the converted image from here on
      file.fd = -1;
      file.shown = std::move(shown);
    }
  }
  // The slot is filled only after every check has passed, so a failed open leaves table and
  // `handle` unchanged.
  handles_[slot] = std::move(file);
  handle = static_cast<std::uint16_t>(pc::kFirstFileHandle + slot);
  return DosError::kNone;
}

DosError HostFileSystem::Read(std::uint16_t handle, std::span<std::uint8_t> buffer, std::uint16_t& bytes_read) {
  bytes_read = 0;
  OpenFile* file = Handle(handle);
  if (!file) return DosError::kInvalidHandle;
  // The count is reported in 16 bits, so a larger buffer is filled only up to kMaxReadBytes.
  const std::size_t count = std::min(buffer.size(), pc::kMaxReadBytes);
  if (file->shown) {
    std::size_t done = 0;
    const bool read = file->shown->Read(file->position, buffer.first(count), done);
    // Advances by what was delivered even when the read failed, in step with the count reported.
    file->position += done;
    bytes_read = static_cast<std::uint16_t>(done);
    return read ? DosError::kNone : DosErrorFromErrno(errno);
  }
  const int fd = file->fd;
  std::size_t done = 0;
  // One read may deliver less than was asked, and a DOS program takes a short count for the end of
  // the file, so the loop goes on until the buffer is full or read returns 0.
  while (done < count) {
    const ssize_t got = ::read(fd, buffer.data() + done, count - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      // The bytes read before the failure are still reported, as the descriptor has already moved
      // past them.
      bytes_read = static_cast<std::uint16_t>(done);
      return DosErrorFromErrno(errno);
    }
    done += static_cast<std::size_t>(got);
  }
  bytes_read = static_cast<std::uint16_t>(done);
  return DosError::kNone;
}

DosError HostFileSystem::Seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin, std::uint32_t& position) {
  OpenFile* file = Handle(handle);
  if (!file) return DosError::kInvalidHandle;
  const int fd = file->fd;
  std::int64_t base = 0;
  if (origin == pc::kSeekFromCurrent) {
    // A converted image has no descriptor, so its position is kept in the slot; for a host file
    // the kernel keeps it.
    const off_t current = file->shown ? static_cast<off_t>(file->position) : lseek(fd, 0, SEEK_CUR);
    if (current < 0) return DosErrorFromErrno(errno);
    base = current;
  } else if (origin == pc::kSeekFromEnd) {
    struct stat info {};
    if (file->shown)
      info.st_size = static_cast<off_t>(file->shown->size());
    else if (fstat(fd, &info) != 0)
      return DosErrorFromErrno(errno);
    base = info.st_size;
  } else if (origin != pc::kSeekFromStart) {
    return DosError::kInvalidFunction;
  }
  // Summed in 64 bits, so a negative result shows as such: offset -10 from position 4 gives -6 and
  // is refused. A target past the end is accepted.
  const std::int64_t target = base + offset;
  if (target < 0 || target > static_cast<std::int64_t>(UINT32_MAX)) return DosError::kSeekError;
  if (file->shown)
    file->position = static_cast<std::uint64_t>(target);
  else if (lseek(fd, static_cast<off_t>(target), SEEK_SET) < 0)
    return DosErrorFromErrno(errno);
  position = static_cast<std::uint32_t>(target);
  return DosError::kNone;
}

// Resetting the slot lets go of a converted image too and frees the handle number, which Open may
// give out again; closing it a second time before that gives "invalid handle".
DosError HostFileSystem::Close(std::uint16_t handle) {
  OpenFile* file = Handle(handle);
  if (!file) return DosError::kInvalidHandle;
  // A read-only descriptor has nothing left to flush, so its close cannot lose data.
  if (file->fd >= 0) close(file->fd);
  *file = {};
  return DosError::kNone;
}

// Resolves as Open does but opens nothing and accepts any kind of object. Each failure, a drive
// that is not there included, comes back as an empty string.
std::string HostFileSystem::HostPath(std::string_view dos_path) const {
  const ParsedPath parsed = Parse(dos_path);
  const std::string root = DriveRoot(parsed.drive);
  if (root.empty()) return {};
  struct stat info {};
  if (parsed.parts.empty()) return stat(root.c_str(), &info) == 0 ? root : std::string();
  std::string folder;
  if (ResolveFolder(listings_, typed_names_, parsed, parsed.parts.size() - 1, root, folder) != DosError::kNone)
    return {};
  const Component& last = parsed.parts.back();
  std::string entry = last.text;
  if (!last.host_exact && PickEntry(listings_, typed_names_, folder, last.text, Kind::kAny, entry) != DosError::kNone) {
    return {};
  }
  const std::string path = JoinHost(folder, entry);
  // A last component from the working directory has not been looked up, so its existence is tested
  // here.
  return stat(path.c_str(), &info) == 0 ? path : std::string();
}

}  // namespace host
