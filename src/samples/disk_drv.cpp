#include "samples/disk_drv.h"

#include <stdexcept>

#include "platform/machine/machine.h"
#include "util/text.h"

namespace vox {

namespace {

constexpr std::uint32_t kSegmentBytes = 0x10000;
constexpr std::uint16_t kLongPieceBytes = 65535;  // the most one DOS read moves

std::string ErrorText(std::int16_t code) {
  switch (code) {
    case 1:
      return "Invalid PC DOS function number.";
    case 2:
      return "File not found.";
    case 3:
      return "Path not found.";
    case 4:
      return "Too many open files.";
    case 5:
      return "Access denied.";
    case 6:
      return "Incorrect nid.";
    case 12:
      return "Bad access code.";
    case kDDShortRead:
      return "DD-Copy range error.";
    default:
      return "Error No: " + DecimalText(code, 3);
  }
}

}  // namespace

DiskDrv::DiskDrv(pc::Machine& machine) : machine_(machine) {}

void DiskDrv::Init() { open_mode_ = pc::kOpenReadDenyWrite; }

void DiskDrv::Fail(pc::DosError error) { DDError(static_cast<std::int16_t>(error)); }

DiskFile DiskDrv::DDOpen(std::string_view name) {
  DiskFile file = 0;
  const pc::DosError error = machine_.dos().Open(name, open_mode_, file);
  if (error != pc::DosError::kNone) Fail(error);
  return file;
}

void DiskDrv::DDClose(DiskFile file) {
  const pc::DosError error = machine_.dos().Close(file);
  if (error != pc::DosError::kNone) Fail(error);
}

void DiskDrv::ReadPart(DiskFile file, std::uint16_t count, pc::FarAddress destination) {
  // Each DOS read is a safe point: a key typed during a long load is handled between pieces.
  std::uint16_t bytes_read = 0;
  const pc::DosError error = machine_.dos().Read(file, count, destination, bytes_read);
  if (error != pc::DosError::kNone) Fail(error);
  if (bytes_read != count) DDError(kDDShortRead);
}

void DiskDrv::DDCopy(DiskFile file, std::uint16_t count, pc::FarAddress destination) {
  // A real-mode read wraps its offset inside the segment; split the range at the segment end
  // instead so that the bytes land one after the other.
  if (std::uint32_t{destination.offset} + count > kSegmentBytes) {
    const auto first = static_cast<std::uint16_t>(kSegmentBytes - destination.offset);
    ReadPart(file, first, destination);
    ReadPart(file, static_cast<std::uint16_t>(count - first), pc::FarAddress{destination.segment + 0x1000, 0});
    return;
  }
  ReadPart(file, count, destination);
}

void DiskDrv::DDCopy(DiskFile file, std::span<std::uint8_t> buffer) {
  if (buffer.size() > kLongPieceBytes) {
    throw pc::RunError(pc::kRunErrorRangeCheck, "DDCopy into a work buffer of more than 65535 bytes");
  }
  std::uint16_t bytes_read = 0;
  const pc::DosError error = machine_.dos().Read(file, buffer, bytes_read);
  if (error != pc::DosError::kNone) Fail(error);
  if (bytes_read != buffer.size()) DDError(kDDShortRead);
}

void DiskDrv::DDCopyLong(DiskFile file, std::int32_t count, pc::FarAddress destination) {
  // A negative count is a caller's slip (a length that came out below zero); its low 16 bits
  // would read up to 64 KiB into memory nobody asked for, so it reads nothing, like 0.
  if (count <= 0) return;
  std::int32_t remaining = count;
  while (remaining > kLongPieceBytes) {
    DDCopy(file, kLongPieceBytes, destination);
    // 65535 bytes further on: segment + 0FFFh, offset + 0Fh, the offset's carry kept.
    const std::uint32_t offset = std::uint32_t{destination.offset} + 0x0F;
    destination = pc::FarAddress{destination.segment + 0x0FFF + (offset >> 16 ? 0x1000u : 0u),
                                 static_cast<std::uint16_t>(offset)};
    remaining -= kLongPieceBytes;
  }
  DDCopy(file, static_cast<std::uint16_t>(remaining), destination);
}

std::int32_t DiskDrv::DDSeek(DiskFile file, std::int32_t offset, std::uint8_t origin) {
  std::uint32_t position = 0;
  const pc::DosError error = machine_.dos().Seek(file, offset, origin, position);
  if (error != pc::DosError::kNone) Fail(error);
  return static_cast<std::int32_t>(position);
}

bool DiskDrv::DDFindFirst(std::string_view name) {
  if (machine_.dos().FindFirst(name, pc::kFindRegularFiles) != pc::DosError::kNone) {
    return false;
  }
  const pc::FindRecord& found = machine_.dos().TransferArea();
  search_rec_ = DDSearchRec{found.attribute, found.time, found.date, found.size, found.name};
  return true;
}

std::string DiskDrv::DDResolveName(std::string_view name) {
  if (!DDFindFirst(name)) return std::string(name);
  return WholeDirectoryPart(name) + search_rec_.name;
}

void DiskDrv::DDError(std::int16_t code) {
  if (code == 0) return;
  // The report may have the console on the standard handles; an error is a message and goes
  // to the screen like every other.
  machine_.console().AttachToStandardHandles(false);
  machine_.console().WriteLine("DiskDrv Error! " + ErrorText(code));
  machine_.runtime().Halt(code & 0xFF);
}

}  // namespace vox
