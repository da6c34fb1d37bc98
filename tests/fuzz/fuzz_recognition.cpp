// Fuzz target for the sample-file parsers: the format recognition and the VOC report read the
// input as a sample file. A program end (the disk layer's short-read error, say) is a normal
// outcome; a run-time error, an exit code other than 0 or 255, a crash or a hang is a fault.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "fuzz_input_file.h"
#include "platform/host/files/host_file_system.h"
#include "platform/machine/machine.h"
#include "samples/disk_drv.h"
#include "samples/recognition.h"
#include "samples/voc_report.h"

namespace {

const std::string& InputPath() { return fuzz::InputFilePath("/tmp/vox_fuzz_recognition_XXXXXX", "input.voc"); }

// Its DOS name: drive C: is the host root, the separators are backslashes (the report splits
// the name the DOS way). Well within the 79 characters.
const std::string& InputName() {
  static const std::string name = [] {
    std::string dos = "C:" + InputPath();
    for (char& c : dos) c = c == '/' ? '\\' : c;
    return dos;
  }();
  return name;
}

void Check(pc::Machine& machine, int exit_code, const char* what) {
  if (machine.runtime().ErrorPending() || (exit_code != 0 && exit_code != 255)) {
    std::fprintf(stderr, "%s: exit code %d, run error %d\n", what, exit_code, machine.runtime().ErrorNumber());
    abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string& name = InputName();
  {
    std::ofstream out(InputPath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  host::HostFileSystem files;
  pc::MachineSettings settings;
  settings.clock = pc::ClockMode::kFast;
  settings.memory_bytes = 1 << 16;
  pc::Machine machine(settings, files, pc::DosSetup{" input.voc /H", "C:\\VOXTA.EXE", {}});
  vox::DiskDrv disk(machine);
  disk.Init();
  vox::Recognition recognition(machine, disk);
  recognition.Init();
  vox::VocReport report(machine, disk);

  Check(machine, machine.runtime().Run([&] { recognition.RecogniseSoundFile(name); }, nullptr), "recognition");
  Check(machine, machine.runtime().Run([&] { report.ReportVocFile(name); }, nullptr), "report");
  return 0;
}
