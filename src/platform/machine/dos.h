#pragma once
// DOS: file handles over the file system, find first and its transfer area, the program
// segment prefix (command tail, environment, program path), memory block resize and program
// execution.
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/far_address.h"
#include "platform/machine/file_system.h"
#include "platform/machine/memory.h"
#include "platform/machine/runtime.h"

namespace pc {

inline constexpr std::uint32_t kEnvironmentSegment = 0x0700;
inline constexpr std::uint32_t kPspSegment = 0x0800;

// Runs a child program with a command tail; answers the DOS error of the execution (0 when it
// ran) and the child's exit code.
using ExecService = std::function<DosError(const std::string& program, const std::string& tail, int& exit_code)>;

struct DosSetup {
  std::string command_tail;              // as the program segment prefix holds it
  std::string program_path;              // the program's own path, DOS form
  std::vector<std::string> environment;  // "NAME=value" strings
};

class Dos {
 public:
  // Every read is a safe point of the caller (`safe_point` runs before it), so a key typed
  // during a long load is taken between its pieces. Function 4Bh runs programs through
  // `execute`; without it there is no command processor to run (error 2).
  Dos(Memory& memory,
      RunTime& runtime,
      FileSystem& files,
      const DosSetup& setup,
      std::function<void()> safe_point = {},
      ExecService execute = {});

  FileSystem& Files() { return files_; }
  std::string ExpandPath(std::string_view path) const { return files_.ExpandPath(path); }

  // Function 4Eh: a successful find fills the transfer area (function 2Fh reads it).
  DosError FindFirst(std::string_view pattern, std::uint8_t attributes);
  const FindRecord& TransferArea() const { return transfer_area_; }

  DosError Open(std::string_view name, std::uint8_t mode, std::uint16_t& handle) {
    return files_.Open(name, mode, handle);
  }
  // Function 3Fh into emulated memory; a count above 65535 is a caller's fault.
  DosError Read(std::uint16_t handle, std::uint16_t count, FarAddress destination, std::uint16_t& bytes_read);
  // The same into a buffer of the caller's (at most 65535 bytes are read).
  DosError Read(std::uint16_t handle, std::span<std::uint8_t> buffer, std::uint16_t& bytes_read) {
    Call();
    return files_.Read(handle, buffer, bytes_read);
  }
  DosError Seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin, std::uint32_t& position) {
    return files_.Seek(handle, offset, origin, position);
  }
  DosError Close(std::uint16_t handle) { return files_.Close(handle); }

  // The program segment prefix.
  FarAddress Psp() const { return FarAddress{kPspSegment, 0}; }
  std::string CommandTail() const;                       // length byte at 80h, characters from 81h
  std::string ProgramPath() const;                       // behind the environment strings
  std::string Environment(std::string_view name) const;  // empty when the variable is not set

  // Function 4Ah on the program's block (from the prefix): false when it cannot grow so far.
  bool ResizeProgramBlock(std::uint32_t paragraphs);
  std::uint32_t ProgramBlockParagraphs() const { return block_paragraphs_; }

  // Function 4Bh: runs the program with the tail (a length byte's worth, at most 127).
  DosError Execute(const std::string& program, const std::string& tail, int& exit_code);

 private:
  void Call() {
    if (safe_point_) safe_point_();
  }

  Memory& memory_;
  RunTime& runtime_;
  FileSystem& files_;
  FindRecord transfer_area_;
  std::uint32_t block_paragraphs_;
  ExecService exec_;
  std::function<void()> safe_point_;
};

}  // namespace pc
