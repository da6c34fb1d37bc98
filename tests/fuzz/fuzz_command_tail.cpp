// Fuzz target for the command tail a Linux command line becomes. The input is the argument
// list, split at zero bytes, run in a folder of our own with a floppy folder for A:, a few
// files and folders that the arguments can name, one of them deeper than a tail can carry. Every argument is turned on
// its own (the tail is the blank-led words one after the other); one that names nothing passes as typed, in the PC's
// letters (code page 437 where it has the letter); one written the DOS way holds no '/' and no word separator, and an
// absolute one is on a drive.
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/host/cp437.h"
#include "platform/host/files/command_line.h"
#include "platform/host/files/host_file_system.h"

namespace {

// The run's folder, made on the first input and removed when the fuzzer exits.
class Folder {
 public:
  Folder() {
    char pattern[] = "/tmp/vox_fuzz_tail_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    path_ = pattern;
    const std::string deep = "deep/a-folder-name-of-some-length/another-folder-name-of-length/and-one-more-of-them";
    for (const std::string& folder : {std::string("floppy"),
                                      std::string("floppy/SUB"),
                                      std::string("music"),
                                      std::string("with space"),
                                      std::string("C:"),
                                      deep})
      std::filesystem::create_directories(path_ + "/" + folder);
    for (const std::string& file : {std::string("floppy/S.VOC"),
                                    std::string("floppy/SUB/T.WAV"),
                                    std::string("music/a.voc"),
                                    std::string("with space/x"),
                                    std::string("C:/y"),
                                    std::string("A:B"),
                                    deep + "/D.VOC"})
      std::ofstream(path_ + "/" + file) << "x";
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The run's folder is the current directory while an input runs; libFuzzer's own relative paths
// need the directory it was started in the rest of the time.
class InFolder {
 public:
  explicit InFolder(const std::string& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

bool Exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

bool IsFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

void Fail(const char* what, const std::string& arg, const std::string& got) {
  std::fprintf(stderr, "fuzz_command_tail: %s: '%s' -> '%s'\n", what, arg.c_str(), got.c_str());
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folder folder;
  const InFolder in_folder(folder.path());
  // A fresh file system per input: the drives it hands deep folders are the input's alone.
  host::HostFileSystem files(folder.path() + "/floppy");

  std::vector<std::string> args;
  std::string current;
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0) {
      args.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  if (size > 0) args.push_back(current);

  const std::string tail = host::BuildCommandTail(args, files);
  if (args.empty() && !tail.empty()) Fail("a tail without arguments", "", tail);
  std::string joined;
  for (const std::string& arg : args) {
    const std::string one = host::BuildCommandTail({arg}, files);
    if (one.empty() || one[0] != ' ') Fail("no leading blank", arg, one);
    joined += one;
    const std::string dos = one.substr(1);

    const std::size_t last_slash = arg.rfind('/');
    const bool names_something =
        Exists(arg) || (last_slash != std::string::npos && last_slash >= 1 && IsFolder(arg.substr(0, last_slash)));
    if (!names_something) {
      if (dos != host::Cp437FromUtf8(arg)) Fail("changed an argument that names nothing", arg, dos);
      continue;
    }
    if (dos == arg) continue;  // a switch such as "/" or "/.", or a name DOS reads as it is
    for (const char ch : dos) {
      if (ch == '/' || static_cast<unsigned char>(ch) <= ' ') Fail("a '/' or separator in a DOS path", arg, dos);
    }
    const bool on_drive = dos.size() >= 3 && dos[0] >= 'A' && dos[0] <= 'Z' && dos[1] == ':' && dos[2] == '\\';
    if (arg[0] == '/' && !on_drive) Fail("an absolute path off every drive", arg, dos);
    if (!on_drive && dos.size() >= 2 && dos[1] == ':' && !dos.starts_with(".\\"))
      Fail("a relative path read as a drive", arg, dos);
  }
  if (tail != joined) Fail("the tail is not its words in order", "", tail);
  return 0;
}
