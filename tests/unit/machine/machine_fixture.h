/*
 * Lets a test build an emulated machine with one object and look at its effects without touching
 * the real disk or console. TestPc hands its own file table and host to the machine, which calls
 * back into them through the FileSystem and HostConsole interfaces while the test reads the
 * recorded results directly. Settings turns the test's text into machine settings before the
 * machine is built. The screen helpers read emulated video memory, and the timer helper goes
 * through the emulated ports, so both follow the paths a program would use.
 */
#pragma once
// A fresh emulated PC for tests: a small in-memory file system, a host that records what the
// machine hands it, and settings for the fast or the real clock.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/machine/machine.h"

namespace machine_test {

// DOS files held in memory, looked up by their exact upper-case name ("C:\SONG.VOC").
class FakeFiles : public pc::FileSystem {
 public:
  // Adding a name again replaces the content in place, so a handle already open on it keeps its
  // position but reads the new bytes.
  void Add(std::string name, std::string content) { files_[std::move(name)] = std::move(content); }

  std::string ExpandPath(std::string_view dos_path) const override { return std::string(dos_path); }
  std::string CurrentDirectory() const override { return "C:\\"; }
  // The pattern is used as a plain key, so wildcards match nothing unless a file was stored under
  // that literal name. On a miss `found` is left as it was.
  pc::DosError FindFirst(std::string_view pattern, std::uint8_t, pc::FindRecord& found) override {
    auto it = files_.find(std::string(pattern));
    if (it == files_.end()) return pc::DosError::kNoMoreFiles;
    found.name = it->first;
    found.size = static_cast<std::int32_t>(it->second.size());
    found.attribute = pc::kAttributeArchive;
    return pc::DosError::kNone;
  }
  // Handles count upwards and are not reused after Close. Each open has its own position, even on
  // the same file.
  pc::DosError Open(std::string_view name, std::uint8_t, std::uint16_t& handle) override {
    auto it = files_.find(std::string(name));
    if (it == files_.end()) return pc::DosError::kFileNotFound;
    handle = next_handle_++;
    open_[handle] = Open_{&it->second, 0};
    return pc::DosError::kNone;
  }
  // Reading at or past the end succeeds with zero bytes; only an unknown handle is an error.
  pc::DosError Read(std::uint16_t handle, std::span<std::uint8_t> buffer, std::uint16_t& bytes_read) override {
    auto it = open_.find(handle);
    if (it == open_.end()) return pc::DosError::kInvalidHandle;
    const std::string& content = *it->second.content;
    bytes_read = 0;
    while (bytes_read < buffer.size() && it->second.position < content.size()) {
      buffer[bytes_read++] = static_cast<std::uint8_t>(content[it->second.position++]);
    }
    return pc::DosError::kNone;
  }
  pc::DosError Seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin, std::uint32_t& position) override {
    auto it = open_.find(handle);
    if (it == open_.end()) return pc::DosError::kInvalidHandle;
    // An origin that is neither start nor current counts from the end: offset -4 in a 10-byte file
    // gives position 6. The sum is 64-bit, so a large offset cannot wrap.
    const std::int64_t base = origin == pc::kSeekFromStart     ? 0
                              : origin == pc::kSeekFromCurrent ? std::int64_t(it->second.position)
                                                               : std::int64_t(it->second.content->size());
    // A target before the start fails and leaves the position alone; one past the end is accepted.
    if (base + offset < 0) return pc::DosError::kSeekError;
    it->second.position = static_cast<std::size_t>(base + offset);
    position = static_cast<std::uint32_t>(it->second.position);
    return pc::DosError::kNone;
  }
  pc::DosError Close(std::uint16_t handle) override {
    return open_.erase(handle) ? pc::DosError::kNone : pc::DosError::kInvalidHandle;
  }
  std::string HostPath(std::string_view) const override { return {}; }

 private:
  struct Open_ {
    // Points into `files_`, whose map nodes stay put when other files are added.
    const std::string* content;
    std::size_t position;
  };
  std::map<std::string, std::string> files_;
  std::map<std::uint16_t, Open_> open_;
  std::uint16_t next_handle_ = pc::kFirstFileHandle;
};

// Records the console's plain lines and standard output; can report its input at an end.
class RecordingHost : public pc::HostConsole {
 public:
  void Poll(pc::Machine&) override { ++polls; }
  bool InputEnded() const override { return input_ended; }
  void StandardOutput(std::string_view text) override { standard_output += text; }
  void PlainLine(std::string_view line) override { lines.emplace_back(line); }

  std::vector<std::string> lines;
  std::string standard_output;
  bool input_ended = false;
  int polls = 0;
};

// Child processes as a function of the test's: what its command processor does.
class FunctionProcesses : public pc::HostProcesses {
 public:
  using Run = std::function<pc::DosError(const std::string& program, const std::string& tail, int& exit_code)>;
  explicit FunctionProcesses(Run run) : run_(std::move(run)) {}
  pc::DosError Execute(pc::Machine&, const std::string& program, const std::string& tail, int& exit_code) override {
    return run_(program, tail, exit_code);
  }

 private:
  Run run_;
};

// Text that does not parse throws, so a mistyped setting fails the test at construction.
inline pc::MachineSettings Settings(pc::ClockMode clock, std::string_view machine_text = {}) {
  std::string error;
  std::optional<pc::MachineSettings> parsed = pc::ParseMachineSettings(machine_text, error);
  if (!parsed) throw std::invalid_argument(error);
  // Set after parsing, so the clock argument and the 1 MiB of memory win over anything in the
  // text.
  parsed->clock = clock;
  parsed->memory_bytes = 1 << 20;
  return *parsed;
}

// A machine with its files and host, built on the calling thread (its foreground).
struct TestPc {
  explicit TestPc(pc::ClockMode clock = pc::ClockMode::kFast,
                  std::string_view machine_text = {},
                  const pc::DosSetup& setup = {" SONG.VOC /S8000", "C:\\TOOLS\\VOXTA.EXE", {"COMSPEC=C:\\COMMAND.COM"}})
      : machine(Settings(clock, machine_text), files, setup, &host) {}

  // A cell is two bytes, character then attribute, in rows of 80: column 2 of row 1 is cell 82,
  // with its character at offset 164 and its attribute at 165. Coordinates are not checked.
  std::uint8_t ScreenChar(int column, int row) {
    return machine.memory().Read8(
        pc::FarAddress{pc::kColourTextSegment, static_cast<std::uint16_t>((row * 80 + column) * 2)});
  }
  std::uint8_t ScreenAttribute(int column, int row) {
    return machine.memory().Read8(
        pc::FarAddress{pc::kColourTextSegment, static_cast<std::uint16_t>((row * 80 + column) * 2 + 1)});
  }
  std::string ScreenRow(int row, int first_column, int count) {
    std::string text;
    for (int c = first_column; c < first_column + count; ++c) text.push_back(static_cast<char>(ScreenChar(c, row)));
    return text;
  }
  // Programs channel 0 as a rate generator with `divisor`, as the system's timer code does.
  void SetTimerDivisor(std::uint16_t divisor) {
    machine.Out(pc::kPitCommand, 0x34);  // channel 0, low then high byte, mode 2
    // The command byte fixes this order: 1000 (03E8h) goes out as E8h, then 03h.
    machine.Out(pc::kPitChannel0, static_cast<std::uint8_t>(divisor));
    machine.Out(pc::kPitChannel0, static_cast<std::uint8_t>(divisor >> 8));
  }

  // `files` and `host` must stay declared before `machine`: it receives both in its constructor,
  // and members are destroyed in reverse order, so they outlive it.
  FakeFiles files;
  RecordingHost host;
  pc::Machine machine;
};

}  // namespace machine_test
