#pragma once
// A fresh machine on a temporary folder (also the current directory) with the configuration
// modules and the sample-file modules they use, initialised in the program's order.
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/build.h"
#include "config/fixed_screens.h"
#include "config/param_list.h"
#include "config/settings.h"
#include "platform/host/files/host_file_system.h"
#include "platform/machine/machine.h"
#include "samples/disk_drv.h"
#include "samples/recognition.h"
#include "samples/voc_report.h"

namespace config_test {

// Records the console lines and the standard output; a wait for input returns at once so a
// loop that waits for a scheduled key runs on the fast clock without sleeping.
class RecordingHost : public pc::HostConsole {
 public:
  void WaitForInput(pc::Machine&, std::chrono::milliseconds) override {}
  bool InputEnded() const override { return input_ended; }
  void StandardOutput(std::string_view text) override { standard_output += text; }
  void PlainLine(std::string_view line) override { lines.emplace_back(line); }

  bool input_ended = false;
  std::vector<std::string> lines;
  std::string standard_output;
};

// Forwards to the host file system, counts the bytes read and can make an open or a read of a
// chosen name fail with a DOS error.
class ProbeFileSystem final : public pc::FileSystem {
 public:
  std::string ExpandPath(std::string_view path) const override { return inner_.ExpandPath(path); }
  std::string CurrentDirectory() const override { return inner_.CurrentDirectory(); }
  pc::DosError FindFirst(std::string_view pattern, std::uint8_t attributes, pc::FindRecord& found) override {
    return inner_.FindFirst(pattern, attributes, found);
  }
  pc::DosError Open(std::string_view name, std::uint8_t mode, std::uint16_t& handle) override {
    const std::string expanded = inner_.ExpandPath(name);
    if (expanded == fail_open_name) return fail_open_error;
    const pc::DosError error = inner_.Open(name, mode, handle);
    if (error == pc::DosError::kNone) {
      names_[handle] = expanded;
      reads_[handle] = 0;
    }
    return error;
  }
  pc::DosError Read(std::uint16_t handle, std::span<std::uint8_t> buffer, std::uint16_t& bytes_read) override {
    if (!fail_read_name.empty() && names_[handle] == fail_read_name && reads_[handle]++ > 0) {
      return pc::DosError::kReadFault;  // the first piece arrives, the next fails
    }
    const pc::DosError error = inner_.Read(handle, buffer, bytes_read);
    bytes_read_total += bytes_read;
    return error;
  }
  pc::DosError Seek(std::uint16_t handle, std::int32_t offset, std::uint8_t origin, std::uint32_t& position) override {
    return inner_.Seek(handle, offset, origin, position);
  }
  pc::DosError Close(std::uint16_t handle) override {
    ++closes;
    return inner_.Close(handle);
  }
  std::string HostPath(std::string_view path) const override { return inner_.HostPath(path); }

  std::string fail_open_name;  // expanded DOS name
  pc::DosError fail_open_error = pc::DosError::kNone;
  std::string fail_read_name;  // expanded DOS name
  std::uint64_t bytes_read_total = 0;
  int closes = 0;

 private:
  host::HostFileSystem inner_;
  std::map<std::uint16_t, std::string> names_;
  std::map<std::uint16_t, int> reads_;
};

// The DOS form of a host path on C:.
inline std::string DosForm(const std::filesystem::path& host_path) {
  std::string dos = "C:" + host_path.string();
  for (char& c : dos) {
    if (c == '/') c = '\\';
    c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  }
  return dos;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out << content;
}

// A Creative Voice File of one sound block (10000 Hz, 4 bytes) and the end marker.
inline std::string SmallVocFile() {
  std::string voc = "Creative Voice File\x1a";
  voc += std::string("\x1a\x00", 2);          // first block at 26
  voc += std::string("\x0a\x01", 2);          // version 1.10
  voc += std::string("\x29\x11", 2);          // identification: ~010Ah + 1234h = 1129h
  voc += std::string("\x01\x06\x00\x00", 4);  // sound data, 6 bytes follow
  voc += std::string("\x9c\x00", 2);          // time constant 9Ch (10000 Hz), 8-bit
  voc += std::string("\x80\x90\x70\x80", 4);
  voc += std::string(1, '\0');  // terminator
  return voc;
}

// A temporary folder that is the process's current directory while the test runs; the
// program's own folder is <root>/prog.
class ConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/voxcfgXXXXXX";
    root_ = mkdtemp(pattern);
    old_directory_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    std::filesystem::create_directories(root_ / "prog");
  }
  void TearDown() override {
    std::filesystem::current_path(old_directory_);
    std::filesystem::remove_all(root_);
  }

  std::string ProgramPath() const { return DosForm(root_ / "prog" / "VOXTA"); }

  // Builds the machine and the modules for a command tail, as the program's start would.
  void Start(const std::string& tail, vox::Build build = vox::Build::kText, pc::MachineSettings settings = {}) {
    settings.clock = pc::ClockMode::kFast;
    settings.memory_bytes = 1 << 20;
    setup_ = pc::DosSetup{tail, ProgramPath(), {}};
    machine_ = std::make_unique<pc::Machine>(settings, files_, setup_, &host_);
    disk_ = std::make_unique<vox::DiskDrv>(*machine_);
    recognition_ = std::make_unique<vox::Recognition>(*machine_, *disk_);
    report_ = std::make_unique<vox::VocReport>(*machine_, *disk_);
    params_ = std::make_unique<vox::ParamList>(*machine_, *disk_);
    screens_ = std::make_unique<vox::FixedScreens>(*machine_, build, *params_);
    settings_ = std::make_unique<vox::Settings>(*machine_, build, *params_, *disk_, *recognition_, *report_, *screens_);
    disk_->Init();
    recognition_->Init();
    params_->InitParamList();
    if (build == vox::Build::kFileManager) params_->SetSettingsFileName(vox::kFileManagerSettingsFileName);
    settings_->InitSettings();
  }

  // Runs a piece of the program under the run time; the exit code (0 when it just returns).
  int Run(const std::function<void()>& body) { return machine_->runtime().Run(body, nullptr); }
  int RunReadSettings() {
    return Run([this] { settings_->ReadSettings(); });
  }

  std::filesystem::path root_;
  std::filesystem::path old_directory_;
  ProbeFileSystem files_;
  RecordingHost host_;
  pc::DosSetup setup_;
  std::unique_ptr<pc::Machine> machine_;
  std::unique_ptr<vox::DiskDrv> disk_;
  std::unique_ptr<vox::Recognition> recognition_;
  std::unique_ptr<vox::VocReport> report_;
  std::unique_ptr<vox::ParamList> params_;
  std::unique_ptr<vox::FixedScreens> screens_;
  std::unique_ptr<vox::Settings> settings_;
};

}  // namespace config_test
