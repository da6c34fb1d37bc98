// bench_pixels [seconds]: the graphics kernel's single-pixel writes on the real clock, paced as
// the foreground's loops are: writes a second of wall time, the processor time they took, and
// what that makes of the oscilloscope (four writes a dot, scope width + 1 dots a sweep).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/host/files/host_file_system.h"
#include "platform/machine/machine.h"

namespace {

double CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  std::string error;
  std::optional<pc::MachineSettings> settings = pc::ParseMachineSettings("video=vga audio=null", error);
  if (!settings) return 2;
  host::HostFileSystem files("", "");
  pc::Machine machine(*settings, files, pc::DosSetup{});
  pc::GraphicsKernel& kernel = machine.graphics_kernel();
  kernel.RegisterDriver(pc::EncodeDriverImage(pc::DriverFamily::kEgaVga));
  int driver = pc::kDriverDetect, mode = 0;
  kernel.InitGraph(driver, mode, "");
  if (kernel.GraphResult() != pc::kGrOk) return 1;

  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = CpuSeconds();
  long writes = 0;
  while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < seconds) {
    for (int i = 0; i < 1000; ++i, ++writes) kernel.PutPixel(static_cast<int>(writes % 640), 100, 10);
  }
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double cpu = CpuSeconds() - cpu_start;
  const double per_second = static_cast<double>(writes) / wall;
  std::printf("pixel writes: %.0f a second (%ld in %.2f s), processor %.2f %% of one core\n",
              per_second,
              writes,
              wall,
              100.0 * cpu / wall);
  std::printf("oscilloscope: %.0f dots a second, %.1f sweeps a second at 320 columns, %.1f at 620 (/O)\n",
              per_second / 4,
              per_second / 4 / 321,
              per_second / 4 / 621);
  return 0;
}
