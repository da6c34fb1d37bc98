/*
 * Moves the emulated text screen between guest memory and host files. Saving and loading both
 * derive the linear address from the BIOS's current text segment, so the video mode must be set
 * beforehand. Saving reads the character bytes alone and yields UTF-8 lines, while loading copies
 * raw character and attribute bytes, so a saved snapshot is not in the form that loading expects.
 */
#include "platform/host/text_snapshot.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/stdio_host.h"

namespace host {

namespace {
constexpr int kColumns = 80;
constexpr int kRows = 25;
}  // namespace

std::string TextScreenLines(pc::Machine& machine) {
  const std::uint64_t base = std::uint64_t{machine.bios().TextSegment()} * 16;
  std::string text;
  for (int row = 0; row < kRows; ++row) {
    std::string line;
    std::size_t kept = 0;
    for (int column = 0; column < kColumns; ++column) {
      const std::uint8_t c = machine.memory().ReadLinear8(base + (row * kColumns + column) * 2);
      AppendUtf8(line, Cp437ToUnicode(c));
      // A byte length, not a column, because one character may take several UTF-8 bytes. Cutting
      // there drops trailing blanks and NULs but keeps inner ones.
      if (c != ' ' && c != 0) kept = line.size();
    }
    line.resize(kept);
    text += line;
    text += '\n';
  }
  return text;
}

bool WriteTextSnapshot(pc::Machine& machine, const std::string& path, std::string* why) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  int error = fd < 0 ? errno : WriteAll(fd, TextScreenLines(machine));
  // A full disk may answer only at the close, when the data leaves the cache.
  if (fd >= 0 && ::close(fd) != 0 && error == 0) error = errno;
  if (error != 0 && why) *why = std::strerror(error);
  return error == 0;
}

bool LoadTextScreen(pc::Machine& machine, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> cells(kColumns * kRows * 2);
  in.read(cells.data(), static_cast<std::streamsize>(cells.size()));
  const std::size_t got = static_cast<std::size_t>(in.gcount());
  // A missing or empty file leaves the screen untouched; a short one overwrites just its first
  // cells.
  if (got == 0) return false;
  const std::uint64_t base = std::uint64_t{machine.bios().TextSegment()} * 16;
  for (std::size_t i = 0; i < got; ++i) machine.memory().WriteLinear8(base + i, static_cast<std::uint8_t>(cells[i]));
  return true;
}

}  // namespace host
