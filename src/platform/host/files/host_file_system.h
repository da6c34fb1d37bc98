#pragma once
// DOS file services over the Linux file system.
//
// Drives: C: is the host root "/"; the current directory of C: is the process's working
// directory, read at each call. A: and B: stand for host folders when the machine setting names
// them, D: to Z: for folders given a drive of their own (DriveForFolder); the current
// directory of these is always their root. Any other drive answers "path not found" (3), as
// DOS open and find first do for a drive that is not there.
//
// Names: `\` and `/` both separate; "." and ".." are resolved by the text (as DOS does), and
// ".." at a root stays there. Each component resolves case-insensitively (ASCII) in its folder:
// a name the user typed (PreferTypedPath) wins, then an exact match, else the first match in
// case-insensitive name order (ties broken by byte order, so the all-upper-case spelling comes
// first). A folder component takes folders only; a
// final component prefers a regular file over anything else of the same name, so a look-up and
// an open of the name it reports reach the same file. Wildcards in a folder component give 3.
//
// Patterns (the final component of a find, MatchesDosPattern of dos_names.h): `*` and `?` as DOS users
// know them, applied to long names. Find first reports regular files only (hidden dot files and
// read-only files included), never folders, devices, pipes or sockets; symbolic links count as
// what they point to. Handles are read-only; sharing modes are accepted and not enforced.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/host/files/converted_sounds.h"
#include "platform/host/files/folder_listings.h"
#include "platform/machine/file_system.h"

namespace host {

// A host name the user typed, in the folder it lies in (the folder known by its identity, so
// that any path to it finds the name).
struct TypedName {
  dev_t folder_device = 0;
  ino_t folder_inode = 0;
  std::string name;
};

class HostFileSystem final : public pc::FileSystem {
 public:
  // Host folders for A: and B:; an empty string means the drive is not there.
  explicit HostFileSystem(std::string drive_a_folder = {}, std::string drive_b_folder = {});
  ~HostFileSystem() override;  // closes every handle still open
  HostFileSystem(const HostFileSystem&) = delete;
  HostFileSystem& operator=(const HostFileSystem&) = delete;

  std::string ExpandPath(std::string_view dos_path) const override;
  std::string CurrentDirectory() const override;
  // Nothing matches: 18; a folder of the path missing or a wildcard in it: 3. Hidden files
  // (dot files) match only when `attributes` has kAttributeHidden, as on DOS.
  pc::DosError FindFirst(std::string_view pattern, std::uint8_t attributes, pc::FindRecord& found) override;
  // Access 0 (read) only: 1 or 2 (write) give 5, other access or sharing values 12. A missing
  // file gives 2, a missing folder 3, a folder or other non-regular file 5, a full table 4.
  // Wildcards are taken literally. The handle is the lowest free one from 5 on.
  pc::DosError Open(std::string_view name, std::uint8_t mode, std::uint16_t& handle) override;
  pc::DosError Read(std::uint16_t handle, std::span<std::uint8_t> buffer, std::uint16_t& bytes_read) override;
  // A result before the start of the file or beyond 4 GiB gives 25 and leaves the position as
  // it was; an origin other than 0, 1, 2 gives 1.
  pc::DosError Seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin, std::uint32_t& position) override;
  pc::DosError Close(std::uint16_t handle) override;
  // Resolves files and folders alike, wildcards taken literally; A:\ gives the drive's folder.
  std::string HostPath(std::string_view dos_path) const override;

  // From now on sound files the programs cannot play as they are look like the 8-bit WAVE
  // files `converted` makes of them, to a look-up (their size), an open and every read and
  // seek (converted_sounds.h); nullptr shows every file as its bytes.
  void ShowSoundsConverted(ConvertedSounds* converted) { converted_ = converted; }

  // A drive letter that stands for `host_folder` (an absolute host path), for a folder whose
  // name on C: is too long to pass to a DOS program, as SUBST gives one on DOS. The first free
  // letter from D: on; a folder that has one keeps it. 0 when D: to Z: are all taken.
  char DriveForFolder(const std::string& host_folder);

  // The host path a user typed (a command-line argument that names an existing file or
  // folder, in its host spelling): each of its components is the one its DOS name finds from
  // now on, whatever other spellings its folder holds. The program sees the name upper-cased,
  // so without this "song.voc" would find "SONG.VOC" or "Song.voc" beside it.
  void PreferTypedPath(const std::string& host_path);

  // Handles 5 up to 19, as a DOS program's default handle table of 20 entries allows.
  static constexpr std::size_t kHandleSlots = 15;

 private:
  // An open handle: a host file, or a converted image of one read from memory.
  struct OpenFile {
    int fd = -1;
    ShownBytes shown;
    std::uint64_t position = 0;  // in `shown`
    bool open() const { return fd >= 0 || shown; }
  };
  OpenFile* Handle(std::uint16_t handle);   // nullptr when the handle is not open
  std::string DriveRoot(char drive) const;  // empty when the drive is not there
  void ShowConverted(const std::string& path, const struct stat& info, pc::FindRecord& record);

  static constexpr char kFirstSubstituteDrive = 'D';
  std::string drive_a_;
  std::string drive_b_;
  std::array<std::string, 'Z' - kFirstSubstituteDrive + 1> substitutes_;  // D: to Z:; empty = free
  std::array<OpenFile, kHandleSlots> handles_;                            // slot i is handle 5 + i
  ConvertedSounds* converted_ = nullptr;
  mutable FolderListings listings_;     // a look-up changes nothing a caller sees
  std::vector<TypedName> typed_names_;  // PreferTypedPath's components
};

}  // namespace host
