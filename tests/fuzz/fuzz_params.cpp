// Fuzz target for the parameter list and the switches: the input is a settings file and a
// command tail, and ReadSettings runs over them as at the program's start. A program end with
// any exit code (usage, help, a value error, a missing file, the disk layer's errors) is a
// normal outcome; a run-time error, a crash, a hang or a broken word count is a fault.
//
// Input: byte 0 chooses the build; the rest up to the first zero byte is the settings file
// "VOXTA.INI" ("DIRVOX.INI"), what follows it the command tail. Without a zero byte there is no
// settings file and the rest is the command tail.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "config/build.h"
#include "config/fixed_screens.h"
#include "config/param_list.h"
#include "config/settings.h"
#include "platform/host/files/host_file_system.h"
#include "platform/machine/machine.h"
#include "samples/disk_drv.h"
#include "samples/recognition.h"
#include "samples/voc_report.h"

namespace {

// No keyboard: the file-manager build's pauses return at once.
class NoInputHost : public pc::HostConsole {
 public:
  bool InputEnded() const override { return true; }
  void WaitForInput(pc::Machine&, std::chrono::milliseconds) override {}
};

void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

// One folder for the whole run, with a few sample files that the command tail can name (and
// patterns can find). It is the current directory while an input runs; libFuzzer's own
// relative paths need the directory it was started in the rest of the time. It goes when the
// process exits, so a fork or jobs run leaves nothing behind in /tmp.
class RunFolder {
 public:
  RunFolder() {
    char pattern[] = "/tmp/vox_fuzz_params_XXXXXX";
    if (mkdtemp(pattern) == nullptr) abort();
    path_ = pattern;
    std::string voc = "Creative Voice File\x1a";
    voc += std::string("\x1a\x00\x0a\x01\x29\x11", 6);
    voc += std::string("\x01\x04\x00\x00\x9c\x00\x80\x80\x00", 9);
    WriteFile(path_ + "/S.VOC", voc);
    WriteFile(path_ + "/A.WAV", "RIFF\x24\x00\x00\x00WAVEfmt ");
    WriteFile(path_ + "/raw.bin", std::string(64, '\x80'));
  }
  ~RunFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

const std::string& Folder() {
  static const RunFolder folder;
  return folder.path();
}

class InFolder {
 public:
  explicit InFolder(const std::string& folder) : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(folder);
  }
  ~InFolder() { std::filesystem::current_path(previous_); }

 private:
  std::filesystem::path previous_;
};

void Fail(const char* what, int detail) {
  std::fprintf(stderr, "fuzz_params: %s (%d)\n", what, detail);
  abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& folder = Folder();
  if (size == 0) return 0;
  const InFolder in_folder(folder);
  const vox::Build build = static_cast<vox::Build>(data[0] % 3);
  const std::string settings_name =
      std::string(build == vox::Build::kFileManager ? vox::kFileManagerSettingsFileName : vox::kTextSettingsFileName);
  const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t split = rest.find('\0');
  std::string tail = rest;
  std::filesystem::remove(folder + "/VOXTA.INI");
  std::filesystem::remove(folder + "/DIRVOX.INI");
  if (split != std::string::npos) {
    WriteFile(folder + "/" + settings_name, rest.substr(0, split));
    tail = rest.substr(split + 1);
  }

  host::HostFileSystem files;
  NoInputHost host;
  pc::MachineSettings machine_settings;
  machine_settings.clock = pc::ClockMode::kFast;
  machine_settings.memory_bytes = 1 << 16;
  pc::Machine machine(machine_settings, files, pc::DosSetup{tail, "C:\\NOWHERE\\VOXTA.EXE", {}}, &host);
  vox::DiskDrv disk(machine);
  vox::Recognition recognition(machine, disk);
  vox::VocReport report(machine, disk);
  vox::ParamList params(machine, disk);
  vox::FixedScreens screens(machine, build, params);
  vox::Settings settings(machine, build, params, disk, recognition, report, screens);
  disk.Init();
  recognition.Init();
  params.InitParamList();
  if (build == vox::Build::kFileManager) params.SetSettingsFileName(vox::kFileManagerSettingsFileName);
  settings.InitSettings();

  bool returned = false;
  const int exit_code = machine.runtime().Run(
      [&] {
        settings.ReadSettings();
        returned = true;
      },
      nullptr);
  if (machine.runtime().ErrorPending()) Fail("run-time error", machine.runtime().ErrorNumber());
  if (returned && (exit_code != 0 || !params.SoundFileFound)) Fail("returned without a sample file", exit_code);
  if (params.ParamText.size() > 255) Fail("parameter text too long", static_cast<int>(params.ParamText.size()));
  if (params.WordCount != params.CountWords()) Fail("word count", params.WordCount);
  for (unsigned n = 1; n <= params.WordCount; ++n) {
    if (params.GetWord(static_cast<std::uint8_t>(n)).empty()) Fail("empty counted word", static_cast<int>(n));
  }
  if (params.GetWord(static_cast<std::uint8_t>(params.WordCount + 1)) != "") Fail("word beyond the count", 0);
  if (settings.Player().ShellCommand.size() > 79) Fail("shell command too long", 0);
  return 0;
}
