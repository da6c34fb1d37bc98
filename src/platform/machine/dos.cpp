/*
 * Lays out a program's prefix and environment in emulated memory as DOS would, then answers
 * queries by reading those bytes back, so a change made in memory shows in later answers. The
 * constructor writes both areas, and the look-ups walk the same layout. File searches and reads go
 * to the file system, with the results brought into the transfer area or emulated memory. Starting
 * another program is left to a service passed in, which may be absent.
 */
#include "platform/machine/dos.h"

#include <algorithm>

namespace pc {

Dos::Dos(Memory& memory,
         RunTime& runtime,
         FileSystem& files,
         const DosSetup& setup,
         std::function<void()> safe_point,
         ExecService execute)
    : memory_(memory), runtime_(runtime), files_(files), exec_(std::move(execute)), safe_point_(std::move(safe_point)) {
  // The prefix: INT 20h at 00h, the environment segment at 2Ch, the command tail at 80h.
  const FarAddress psp = Psp();
  // Stored low byte first, so memory holds CDh 20h, the INT 20h instruction.
  memory_.Write16(psp, 0x20CD);
  memory_.Write16(psp.PlusOffset(0x2C), kEnvironmentSegment);
  // At 126 characters the closing carriage return lands at 81h + 7Eh = FFh, the last byte of the
  // 256-byte prefix.
  const std::string tail = setup.command_tail.substr(0, 126);
  memory_.Write8(psp.PlusOffset(0x80), static_cast<std::uint8_t>(tail.size()));
  for (std::size_t i = 0; i < tail.size(); ++i)
    memory_.Write8(psp.PlusOffset(static_cast<std::uint16_t>(0x81 + i)), static_cast<std::uint8_t>(tail[i]));
  memory_.Write8(psp.PlusOffset(static_cast<std::uint16_t>(0x81 + tail.size())), '\r');

  // The environment: strings, an empty string, a count of 1, the program's path.
  std::uint64_t at = std::uint64_t{kEnvironmentSegment} * 16;
  // Strings stop 128 bytes short of the prefix, and characters past that point are dropped.
  const std::uint64_t limit = std::uint64_t{kPspSegment} * 16 - 128;
  auto put = [&](std::string_view text) {
    for (char c : text) {
      if (at < limit) memory_.WriteLinear8(at++, static_cast<std::uint8_t>(c));
    }
    if (at < limit) memory_.WriteLinear8(at++, 0);
  };
  for (const std::string& entry : setup.environment) put(entry);
  put("");
  if (setup.environment.empty()) put("");  // an empty environment begins with two zero bytes
  // The count is a 16-bit word, low byte first.
  memory_.WriteLinear8(at++, 1);
  memory_.WriteLinear8(at++, 0);
  put(setup.program_path);
  // Adding 15 rounds up to whole paragraphs: 1001h bytes take 101h of them.
  block_paragraphs_ = static_cast<std::uint32_t>((runtime_.HeapEnd().Linear() - psp.Linear() + 15) / 16);
}

DosError Dos::FindFirst(std::string_view pattern, std::uint8_t attributes) {
  FindRecord found;
  const DosError error = files_.FindFirst(pattern, attributes, found);
  // A failed search leaves the previous record in place.
  if (error == DosError::kNone) transfer_area_ = std::move(found);
  return error;
}

DosError Dos::Read(std::uint16_t handle, std::uint16_t count, FarAddress destination, std::uint16_t& bytes_read) {
  Call();
  // The data goes through a buffer because the destination may be split in two, and nothing is
  // copied on an error.
  std::vector<std::uint8_t> buffer(count);
  bytes_read = 0;
  const DosError error = files_.Read(handle, buffer, bytes_read);
  if (error != DosError::kNone) return error;
  // Within one segment the offset wraps, as a real-mode read does.
  const std::uint16_t before_wrap =
      static_cast<std::uint16_t>(std::min<std::uint32_t>(bytes_read, 0x10000u - destination.offset));
  memory_.CopyIn(destination.Linear(), std::span(buffer).first(before_wrap));
  // Reading 200h bytes to offset FF00h puts 100h there and the other 100h at offset 0 of the same
  // segment.
  memory_.CopyIn(FarAddress{destination.segment, 0}.Linear(),
                 std::span(buffer).subspan(before_wrap, bytes_read - before_wrap));
  return DosError::kNone;
}

std::string Dos::CommandTail() const {
  const FarAddress psp = Psp();
  const std::uint8_t length = memory_.Read8(psp.PlusOffset(0x80));
  std::string tail;
  for (std::uint16_t i = 0; i < length; ++i)
    tail.push_back(static_cast<char>(memory_.Read8(psp.PlusOffset(static_cast<std::uint16_t>(0x81 + i)))));
  return tail;
}

std::string Dos::Environment(std::string_view name) const {
  std::uint64_t at = std::uint64_t{kEnvironmentSegment} * 16;
  const std::uint64_t limit = std::uint64_t{kPspSegment} * 16;
  // An empty string marks the end of the environment.
  while (at < limit && memory_.ReadLinear8(at) != 0) {
    std::string entry;
    while (at < limit && memory_.ReadLinear8(at) != 0) entry.push_back(static_cast<char>(memory_.ReadLinear8(at++)));
    ++at;
    // The size test keeps the index inside the entry, and the '=' test keeps PATH from matching
    // PATHS=. Case counts, and an empty value looks the same as a missing name.
    if (entry.size() > name.size() && entry[name.size()] == '=' && entry.compare(0, name.size(), name) == 0) {
      return entry.substr(name.size() + 1);
    }
  }
  return {};
}

std::string Dos::ProgramPath() const {
  std::uint64_t at = std::uint64_t{kEnvironmentSegment} * 16;
  const std::uint64_t limit = std::uint64_t{kPspSegment} * 16;
  while (at + 1 < limit && !(memory_.ReadLinear8(at) == 0 && memory_.ReadLinear8(at + 1) == 0)) ++at;
  // With the single entry A=B the scan stops at byte 3, and the path begins at byte 7.
  at += 4;  // the two zero bytes and the count of strings that follow
  std::string path;
  while (at < limit && memory_.ReadLinear8(at) != 0) path.push_back(static_cast<char>(memory_.ReadLinear8(at++)));
  return path;
}

bool Dos::ResizeProgramBlock(std::uint32_t paragraphs) {
  // Counted from the prefix, in 64 bits so that a huge request cannot wrap round and pass the
  // test. A refusal keeps the old size.
  const std::uint64_t end = Psp().Linear() + std::uint64_t{paragraphs} * 16;
  if (end > memory_.Size()) return false;
  block_paragraphs_ = paragraphs;
  return true;
}

DosError Dos::Execute(const std::string& program, const std::string& tail, int& exit_code) {
  // Set first, so the caller has a defined code even when nothing is run.
  exit_code = 0;
  if (!exec_) return DosError::kFileNotFound;
  return exec_(program, tail.substr(0, 127), exit_code);
}

}  // namespace pc
