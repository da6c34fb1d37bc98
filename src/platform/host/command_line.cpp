/*
 * Rewrites Linux command-line arguments and the program's own path in DOS form. BuildCommandTail
 * finds the host folders behind A: and B: once, then passes each argument through DosArgument,
 * which looks at the host's files to tell paths from switches and other words. DosProgramPath
 * works on the text alone, apart from asking for the working directory when the path is relative.
 */
#include "platform/host/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

namespace host {

namespace {

std::string WorkingDirectory() {
  std::vector<char> buffer(PATH_MAX);
  // ERANGE means the buffer was too small, so it doubles and tries again; other errors settle for
  // the root.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return "/";
    buffer.resize(buffer.size() * 2);
  }
  return std::string(buffer.data());
}

std::optional<std::string> RealPath(const std::string& path) {
  char* real = realpath(path.c_str(), nullptr);
  if (real == nullptr) return std::nullopt;
  std::string result(real);
  std::free(real);
  return result;
}

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// '/' to '\'; characters that would split a DOS word become the one-character wildcard.
std::string DosSpelling(std::string_view linux_text) {
  std::string text(linux_text);
  for (char& c : text) {
    if (c == '/') {
      // "music/my song.voc" becomes "music\my?song.voc". The cast in the test below matters where
      // char is signed: without it bytes from 80h up would be negative and turn into '?' too.
      c = '\\';
    } else if (static_cast<unsigned char>(c) <= ' ') {
      c = '?';
    }
  }
  return text;
}

struct FloppyFolder {
  char drive;
  std::string folder;  // canonical host path
};

std::vector<FloppyFolder> FloppyFolders(const pc::FileSystem& fs) {
  std::vector<FloppyFolder> floppies;
  for (const char drive : {'A', 'B'}) {
    const std::string root{drive, ':', '\\'};
    const std::string host = fs.HostPath(root);
    if (host.empty()) continue;
    if (std::optional<std::string> real = RealPath(host)) floppies.push_back({drive, *real});
  }
  return floppies;
}

// The drive form of `canonical` when it lies in a floppy folder, else nothing.
std::optional<std::string> OnFloppy(const std::string& canonical, const std::vector<FloppyFolder>& floppies) {
  for (const FloppyFolder& floppy : floppies) {
    std::string prefix = floppy.folder;
    // The closing slash keeps a neighbour out: with the folder "/mnt/a", "/mnt/a/x" matches and
    // "/mnt/ab/x" does not.
    if (prefix.back() != '/') prefix += '/';
    std::string rest;
    if (canonical == floppy.folder) {
      rest = "/";
    } else if (canonical.compare(0, prefix.size(), prefix) == 0) {
      // Starts at the prefix's own slash, so "/mnt/a/x" leaves "/x" and ends up as "A:\x".
      rest = canonical.substr(prefix.size() - 1);
    } else {
      continue;
    }
    return std::string{floppy.drive, ':'} + DosSpelling(rest);
  }
  return std::nullopt;
}

std::string DosArgument(const std::string& arg, const std::vector<FloppyFolder>& floppies) {
  if (arg.empty()) return arg;
  const std::size_t last_slash = arg.rfind('/');
  const bool exists = Exists(arg);
  // A '/' at the start alone marks a switch; only a later one may separate folder and name.
  const bool in_folder =
      !exists && last_slash != std::string::npos && last_slash >= 1 && IsFolder(arg.substr(0, last_slash));
  // Switches such as "/S8000" normally leave here unchanged: nothing has that name, and their only
  // slash is at position 0.
  if (!exists && !in_folder) return arg;

  if (!floppies.empty()) {
    std::optional<std::string> canonical;
    if (exists) {
      canonical = RealPath(arg);
    } else if (std::optional<std::string> folder = RealPath(arg.substr(0, last_slash))) {
      canonical = *folder + (folder->back() == '/' ? "" : "/") + arg.substr(last_slash + 1);
    }
    if (canonical) {
      if (std::optional<std::string> floppy = OnFloppy(*canonical, floppies)) return *floppy;
    }
  }
  if (arg.front() == '/') return "C:" + DosSpelling(arg);
  // A relative name such as "a:b" would otherwise read as a file on drive A:.
  if (arg.size() >= 2 && arg[1] == ':') return ".\\" + DosSpelling(arg);
  return DosSpelling(arg);
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

std::string BuildCommandTail(const std::vector<std::string>& args, const pc::FileSystem& fs) {
  const std::vector<FloppyFolder> floppies = FloppyFolders(fs);
  std::string tail;
  for (const std::string& arg : args) {
    tail += ' ';
    tail += DosArgument(arg, floppies);
  }
  return tail;
}

std::string DosProgramPath(const std::string& linux_path) {
  const std::string absolute =
      (!linux_path.empty() && linux_path.front() == '/') ? linux_path : WorkingDirectory() + "/" + linux_path;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // With <=, a path ending in '/' yields one last empty piece, which is dropped below.
  // "/work/./x/../bin" leaves WORK and BIN, giving "C:\WORK\BIN".
  while (start <= absolute.size()) {
    std::size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    const std::string piece = absolute.substr(start, end - start);
    if (piece == "..") {
      // ".." at the root stays at the root.
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = end + 1;
  }
  std::string dos = "C:\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) dos += '\\';
    for (const char c : parts[i]) dos += UpperAscii(c);
  }
  return dos;
}

}  // namespace host
