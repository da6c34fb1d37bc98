#pragma once
// The DOS file services of the emulated PC: names, look-up and read-only handles. The machine
// and the system's disk layer see only this interface; a host backend stands behind it.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pc {

// DOS error numbers, as the DOS services return them in AX.
enum class DosError : std::uint16_t {
  kNone = 0,
  kInvalidFunction = 1,  // also: an unknown seek origin
  kFileNotFound = 2,
  kPathNotFound = 3,  // also: a drive that is not there (DOS open and find answer 3)
  kTooManyOpenFiles = 4,
  kAccessDenied = 5,  // also: a folder or device opened as a file, a write access
  kInvalidHandle = 6,
  kNotEnoughMemory = 8,
  kInvalidAccessCode = 12,
  kInvalidDrive = 15,
  kNoMoreFiles = 18,     // find first: nothing matches
  kSeekError = 25,       // a seek whose result would lie before the start of the file
  kReadFault = 30,       // the medium failed (host EIO)
  kGeneralFailure = 31,  // any other host failure
};

// DOS file attribute bits.
inline constexpr std::uint8_t kAttributeReadOnly = 0x01;
inline constexpr std::uint8_t kAttributeHidden = 0x02;
inline constexpr std::uint8_t kAttributeSystem = 0x04;
inline constexpr std::uint8_t kAttributeArchive = 0x20;
inline constexpr std::uint8_t kFindRegularFiles = 0x27;  // read-only, hidden, system, archive

inline constexpr std::uint8_t kOpenReadDenyWrite = 0x20;  // access 0 (read), sharing 2
inline constexpr std::uint8_t kSeekFromStart = 0;
inline constexpr std::uint8_t kSeekFromCurrent = 1;
inline constexpr std::uint8_t kSeekFromEnd = 2;
inline constexpr std::uint16_t kFirstFileHandle = 5;  // 0-4 are the standard handles
inline constexpr std::size_t kMaxReadBytes = 65535;   // one DOS read moves at most this much

// What a successful find first reports (the useful fields of the DOS find record).
struct FindRecord {
  std::uint8_t attribute = 0;  // kAttribute* bits
  std::uint16_t time = 0;      // DOS packed: hour << 11 | minute << 5 | second / 2 (local time)
  std::uint16_t date = 0;      // DOS packed: (year - 1980) << 9 | month << 5 | day
  std::int32_t size = 0;       // bytes
  std::string name;            // the whole host name in upper case (not cut to 8.3 or 12)
};

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // "C:\DIR\NAME.EXT": drive and current directory added, . and .. resolved, upper case.
  virtual std::string ExpandPath(std::string_view dos_path) const = 0;
  // The current directory of C:, "C:\WORK\MAIN" style; only the root keeps its backslash.
  virtual std::string CurrentDirectory() const = 0;
  // First regular file matching a name or pattern; fills `found` only on success (else 3/18).
  virtual DosError FindFirst(std::string_view pattern, std::uint8_t attributes, FindRecord& found) = 0;
  // Opens a regular file for reading (DOS open mode byte, e.g. kOpenReadDenyWrite).
  virtual DosError Open(std::string_view name, std::uint8_t mode, std::uint16_t& handle) = 0;
  // Reads at most min(buffer size, 65535) bytes at the file position; 0 at or past the end.
  virtual DosError Read(std::uint16_t handle, std::span<std::uint8_t> buffer, std::uint16_t& bytes_read) = 0;
  // Moves the file position (origin kSeekFrom*); past the end is allowed, before the start not.
  virtual DosError Seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin, std::uint32_t& position) = 0;
  // Closes a handle; an unknown or already closed one gives kInvalidHandle.
  virtual DosError Close(std::uint16_t handle) = 0;
  // The host path that a DOS name (file or folder) resolves to; empty when it names nothing.
  virtual std::string HostPath(std::string_view dos_path) const = 0;
};

}  // namespace pc
