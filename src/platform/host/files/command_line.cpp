#include "platform/host/files/command_line.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>

#include "platform/host/cp437.h"
#include "platform/host/files/dos_names.h"
#include "platform/host/files/host_file_system.h"

namespace host {

namespace {

std::string WorkingDirectory() {
  std::vector<char> buffer(PATH_MAX);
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

// '/' to '\'; characters that would split a DOS word become the one-character wildcard; the
// rest as the file system spells host names.
std::string DosSpelling(std::string_view linux_text) {
  std::string text = DosNameOfHost(linux_text);
  for (char& c : text) {
    if (c == '/') {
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
    if (prefix.back() != '/') prefix += '/';
    std::string rest;
    if (canonical == floppy.folder) {
      rest = "/";
    } else if (canonical.compare(0, prefix.size(), prefix) == 0) {
      rest = canonical.substr(prefix.size() - 1);
    } else {
      continue;
    }
    return std::string{floppy.drive, ':'} + DosSpelling(rest);
  }
  return std::nullopt;
}

// The longest path a command tail carries whole: the tail the program reads holds 79
// characters, the first of them the blank in front of the arguments.
constexpr std::size_t kLongestTailPath = 78;

// `arg` with each of its components spelled as the host spells the entry its DOS name finds
// (case-insensitively, as every DOS look-up), the last one kept as typed when it is a pattern;
// nothing when a component finds nothing, or the spelling is the one typed already.
std::optional<std::string> HostSpelling(const std::string& arg, const HostFileSystem& fs) {
  if (arg.find('\\') != std::string::npos) return std::nullopt;  // a host name DOS could not name
  std::string spelled = arg.front() == '/' ? "/" : "";
  std::size_t start = spelled.size();
  while (start < arg.size()) {
    std::size_t end = arg.find('/', start);
    if (end == std::string::npos) end = arg.size();
    const std::string piece = arg.substr(start, end - start);
    const bool last = end == arg.size();
    if (piece.empty() || piece == "." || piece == ".." || (last && HasWildcard(piece))) {
      spelled += piece;
    } else {
      // "./" keeps a first component such as "a:b" from being read as a drive.
      const std::string found = fs.HostPath(DosNameOfHost((spelled.empty() ? "./" : spelled) + piece));
      if (found.empty()) return std::nullopt;
      spelled += found.substr(found.rfind('/') + 1);
    }
    if (!last) spelled += '/';
    start = end + 1;
  }
  if (spelled == arg) return std::nullopt;
  return spelled;
}

std::string DosArgument(const std::string& arg, const std::vector<FloppyFolder>& floppies, HostFileSystem& fs) {
  if (arg.empty()) return arg;
  const std::size_t last_slash = arg.rfind('/');
  const bool exists = Exists(arg);
  const bool in_folder =
      !exists && last_slash != std::string::npos && last_slash >= 1 && IsFolder(arg.substr(0, last_slash));
  if (!exists && !in_folder) {
    // Not there as typed: as a DOS name it may still find a file in another letter case, and
    // then it is written as that file's path ("my music/track 1.voc" for "My Music/Track 1.VOC").
    if (const std::optional<std::string> spelled = HostSpelling(arg, fs)) return DosArgument(*spelled, floppies, fs);
    return Cp437FromUtf8(arg);  // as typed, in the PC's letters
  }
  // The spelling the user typed is the one the program finds, whatever the upper case it sees.
  fs.PreferTypedPath(exists ? arg : arg.substr(0, last_slash));

  // Where the argument lies on the host: the object itself, or the folder of a pattern.
  const std::optional<std::string> real = RealPath(exists ? arg : arg.substr(0, last_slash));
  if (!real) return arg;
  // A '/' in front is the switch prefix ("/", "//1", "/."), unless the argument names something
  // beyond the root.
  if (arg.front() == '/' && *real == "/") return arg;
  const std::string canonical = exists ? *real : *real + (real->back() == '/' ? "" : "/") + arg.substr(last_slash + 1);

  if (std::optional<std::string> floppy = OnFloppy(canonical, floppies)) return *floppy;
  std::string dos;
  if (arg.front() == '/') {
    dos = "C:" + DosSpelling(arg);
  } else if (arg.size() >= 2 && arg[1] == ':') {
    dos = ".\\" + DosSpelling(arg);
  } else {
    dos = DosSpelling(arg);
  }
  const bool names_folder = exists && IsFolder(canonical);
  // A blank in a folder's name cannot reach the program: DOS splits words at it, and the
  // wildcard that stands for it in a file's name finds no folder. Such a folder, like one too
  // long for the tail, gets a drive of its own, and the argument is written on it.
  const std::string folder_words = names_folder ? arg : arg.substr(0, last_slash == std::string::npos ? 0 : last_slash);
  const bool blank_in_folder = DosSpelling(folder_words).find('?') != std::string::npos;
  if (dos.size() <= kLongestTailPath && !blank_in_folder) return dos;
  const std::size_t name_at = canonical.rfind('/') + 1;
  const std::string folder = names_folder ? canonical : (name_at == 1 ? "/" : canonical.substr(0, name_at - 1));
  const char drive = fs.DriveForFolder(folder);
  if (drive == 0) return dos;
  return std::string{drive, ':', '\\'} + (names_folder ? "" : DosSpelling(canonical.substr(name_at)));
}

}  // namespace

std::string BuildCommandTail(const std::vector<std::string>& args, HostFileSystem& fs) {
  const std::vector<FloppyFolder> floppies = FloppyFolders(fs);
  std::string tail;
  for (const std::string& arg : args) {
    tail += ' ';
    tail += DosArgument(arg, floppies, fs);
  }
  return tail;
}

std::string DosProgramPath(const std::string& linux_path) {
  const std::string absolute =
      (!linux_path.empty() && linux_path.front() == '/') ? linux_path : WorkingDirectory() + "/" + linux_path;
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start <= absolute.size()) {
    std::size_t end = absolute.find('/', start);
    if (end == std::string::npos) end = absolute.size();
    const std::string piece = absolute.substr(start, end - start);
    if (piece == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!piece.empty() && piece != ".") {
      parts.push_back(piece);
    }
    start = end + 1;
  }
  std::string dos = "C:\\";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) dos += '\\';
    for (const char c : DosNameOfHost(parts[i])) dos += UpperAscii(c);
  }
  return dos;
}

}  // namespace host
