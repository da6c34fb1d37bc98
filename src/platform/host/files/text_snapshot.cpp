#include "platform/host/files/text_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/terminal/stdio_host.h"
#include "platform/machine/machine.h"

namespace host {

namespace {
constexpr int kColumns = 80;
constexpr int kRows = 25;

// The file a snapshot replaces: the path, or what a symbolic link there points at.
std::string SnapshotTarget(const std::string& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;  // a link to nothing yet
  std::string target(real);
  std::free(real);
  return target;
}

// Writes `text` whole to `fd` and closes it: 0, or the errno of what failed.
int WriteAndClose(int fd, const std::string& text) {
  int error = WriteAll(fd, text);
  // A full disk may answer only at the close, when the data leaves the cache.
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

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
      if (c != ' ' && c != 0) kept = line.size();
    }
    line.resize(kept);
    text += line;
    text += '\n';
  }
  return text;
}

bool WriteTextSnapshot(pc::Machine& machine, const std::string& path, std::string* why) {
  const std::string text = TextScreenLines(machine);
  const std::string target = SnapshotTarget(path);
  struct stat old {};
  const bool exists = ::stat(target.c_str(), &old) == 0;
  int error = 0;
  struct stat link {};
  const bool dangling_link = !exists && ::lstat(target.c_str(), &link) == 0;
  if ((exists && !S_ISREG(old.st_mode)) || dangling_link) {
    // A device or a pipe (/dev/stdout) is written in place, as is a link to a file not yet
    // there: there is no file to replace.
    const int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, 0644);
    error = fd < 0 ? errno : WriteAndClose(fd, text);
  } else {
    // A file is written whole under a name of its own in the same folder, then put in the
    // file's place, so that a full disk leaves the file as it was (or none), never a part.
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = target.substr(folder.size());
    std::string temporary;
    int fd = -1;
    for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
      temporary = folder;
      temporary += "." + base;
      temporary += "." + std::to_string(::getpid());
      temporary += "-" + std::to_string(attempt);
      temporary += ".tmp";
      fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) {
      error = errno;
    } else {
      if (exists) ::fchmod(fd, old.st_mode & 07777);  // the replaced file's permissions
      error = WriteAndClose(fd, text);
      if (error == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) error = errno;
      if (error != 0) ::unlink(temporary.c_str());
    }
  }
  if (error != 0 && why) *why = std::strerror(error);
  return error == 0;
}

bool LoadTextScreen(pc::Machine& machine, const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> cells(kColumns * kRows * 2);
  in.read(cells.data(), static_cast<std::streamsize>(cells.size()));
  const std::size_t got = static_cast<std::size_t>(in.gcount());
  if (got == 0) return false;
  const std::uint64_t base = std::uint64_t{machine.bios().TextSegment()} * 16;
  for (std::size_t i = 0; i < got; ++i) machine.memory().WriteLinear8(base + i, static_cast<std::uint8_t>(cells[i]));
  return true;
}

}  // namespace host
