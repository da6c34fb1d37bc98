#pragma once
// The disk layer: every file access of the players goes through here. Open, read (also more
// than 64 KiB at once), seek and close end the program with a line of text and the DOS error
// number when they fail, so callers never test for errors; a look-up that finds nothing is no
// error and answers false.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/machine/far_address.h"
#include "platform/machine/file_system.h"

namespace pc {
class Machine;
}

namespace vox {

using DiskFile = std::uint16_t;  // a DOS file handle

// The last successful look-up. The name is the whole name as the file system reports it (upper
// case); on this platform it may be longer than DOS's 8.3 names, and it is kept whole so that
// opening it reaches the file that was found.
struct DDSearchRec {
  std::uint8_t attribute = 0;
  std::uint16_t time = 0, date = 0;
  std::int32_t size = 0;  // bytes
  std::string name;
};

inline constexpr std::int16_t kDDShortRead = -1;  // the error number of a read that came up short

class DiskDrv {
 public:
  explicit DiskDrv(pc::Machine& machine);

  void Init();  // open mode 20h: read access, deny write

  // Names reach DOS whole: the files behind it are host files, whose paths may be longer than
  // a DOS name, and a cut name would name some other file or none.
  DiskFile DDOpen(std::string_view name);
  void DDClose(DiskFile file);
  // One read of count bytes into emulated memory; a range that would run past the end of the
  // destination's 64 KiB segment is read as two parts, the second behind the first.
  void DDCopy(DiskFile file, std::uint16_t count, pc::FarAddress destination);
  // One read into a work buffer of ours (at most 65535 bytes), with the same short-read rule.
  void DDCopy(DiskFile file, std::span<std::uint8_t> buffer);
  // Any length, in DOS reads of at most 65535 bytes; a count of 0 or less reads nothing.
  void DDCopyLong(DiskFile file, std::int32_t count, pc::FarAddress destination);
  // origin 0 from the start, 1 from the current position, 2 from the end; the new position.
  std::int32_t DDSeek(DiskFile file, std::int32_t offset, std::uint8_t origin);
  // First regular file (read-only, hidden, system or archive) matching a name or pattern;
  // fills SearchRec() on success and leaves it alone otherwise.
  bool DDFindFirst(std::string_view name);
  // The directory part of name followed by the name of the first match; name itself when
  // nothing matches. Whole, for look-ups: a screen cuts it to the DOS length it shows.
  std::string DDResolveName(std::string_view name);
  // Nothing for 0; otherwise writes "DiskDrv Error! " and the code's text on the screen and
  // ends the program with the code's low 8 bits as exit code (a short read, -1, gives 255).
  void DDError(std::int16_t code);

  const DDSearchRec& SearchRec() const { return search_rec_; }

 private:
  void ReadPart(DiskFile file, std::uint16_t count, pc::FarAddress destination);
  void Fail(pc::DosError error);

  pc::Machine& machine_;
  std::uint8_t open_mode_ = 0;
  DDSearchRec search_rec_;
};

}  // namespace vox
