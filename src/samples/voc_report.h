#pragma once
// The report of a Creative Voice File under the help switch: the file's facts, its header
// fields and every data block with its fields, one item a line, on DOS standard output so that
// it can be redirected.
#include <array>
#include <cstdint>
#include <string_view>

#include "samples/disk_drv.h"
#include "samples/recognition.h"

namespace pc {
class Machine;
}

namespace vox {

class VocReport {
 public:
  VocReport(pc::Machine& machine, DiskDrv& disk);

  // The report of the named file (as the parameter list holds it, cut to 79). A chain that
  // runs past the end of the file ends the program half-way with the disk layer's short-read
  // error; the lines written until then stay written.
  void ReportVocFile(std::string_view name);

 private:
  void Line(std::string_view text = {});
  void Text(std::string_view text);
  void ReportBlocks(std::uint16_t first_block_offset);
  void PackingLine(std::uint8_t packing);
  std::int32_t ReadLength();
  const std::uint8_t* ReadBody(std::size_t bytes);

  pc::Machine& machine_;
  DiskDrv& disk_;
  DiskFile file_ = 0;
  std::array<std::uint8_t, kVocHeaderBytes> header_{};
  std::array<std::uint8_t, 1> block_type_{};
  std::array<std::uint8_t, 7> block_header_{};  // a 3-byte length and up to 4 bytes of body
};

}  // namespace vox
