// bench_render_device [seconds]: how many seconds of audio the machine renders per second of
// CPU time, playing a sample through each output device. The loop is the audio thread's: for
// each 512-frame buffer at 48000 Hz, move emulated time over the buffer (every IRQ 0 and so
// every TimerTick inside it), then render the frames from the devices' level tracks through
// the output stages. The sample is a 1 kHz sine at 11025 Hz (the demo's rate), played
// endlessly at /S11025 on the default timer rate (15909 Hz; the Sound Blaster holds 11025 Hz).
// Each figure is the best of three runs.
#include <time.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/blaster.h"
#include "engine/playback.h"
#include "engine/timer_pump.h"
#include "engine/transport.h"
#include "platform/host/files/host_file_system.h"
#include "platform/machine/machine.h"
#include "platform/machine/sound_hardware.h"
#include "platform/machine/sound_renderer.h"

namespace {

constexpr std::uint32_t kRateHz = 48000;
constexpr std::size_t kBufferFrames = 512;
constexpr std::uint16_t kSampleRateHz = 11025;
constexpr std::int32_t kSampleBytes = 5 * kSampleRateHz;
constexpr double kToneHz = 1000.0;
constexpr int kRuns = 3;

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

pc::MachineSettings Settings() {
  pc::MachineSettings settings;
  settings.clock = pc::ClockMode::kFast;  // time moves only when this loop moves it
  settings.audio = pc::AudioChoice::kNull;
  settings.rate_hz = kRateHz;
  settings.memory_bytes = 1u << 20;
  return settings;
}

struct Result {
  double cpu_seconds = 0.0;
  double level_sum = 0.0;  // keeps the rendering from being optimised away, and shows sound
  std::uint16_t divisor = 0;
};

// The whole machine with the engine, as voxta builds it, playing the sine on `device`.
Result Run(vox::DeviceCode device, double seconds) {
  host::HostFileSystem files;
  pc::Machine machine(Settings(), files, pc::DosSetup{});
  pc::SoundHardware sound(machine);
  vox::Transport transport(machine);
  vox::Blaster blaster(machine);
  vox::TimerPump pump(machine, transport, blaster);
  vox::Playback playback(machine, transport, pump, blaster);
  blaster.Init();
  playback.SoundEngineInit();

  std::vector<std::uint8_t> sample(kSampleBytes);
  for (std::int32_t i = 0; i < kSampleBytes; ++i) {
    sample[i] =
        static_cast<std::uint8_t>(std::lround(128.0 + 100.0 * std::sin(2.0 * M_PI * kToneHz * i / kSampleRateHz)));
  }
  const pc::FarAddress start{0x10000, 0};
  machine.memory().CopyIn(start.Linear(), sample);

  pc::SoundRenderer renderer(kRateHz, machine.Now());
  for (const pc::SoundHardware::Output& output : sound.Outputs()) renderer.AddChannel(output.kind, output.track);

  vox::WritableTransportState(transport).RepeatCount = 0;  // endless
  playback.StartPlayback(start, kSampleBytes, kSampleRateHz, device);

  std::vector<float> frames(kBufferFrames);
  const std::size_t buffers = static_cast<std::size_t>(seconds * kRateHz / kBufferFrames);
  Result result;
  result.divisor = transport.state().Divisor;
  const double begin = ThreadCpuSeconds();
  for (std::size_t b = 0; b < buffers; ++b) {
    const std::uint64_t end = renderer.WindowEnd(frames.size());
    machine.AdvanceTo(end - 1);
    std::lock_guard lock(machine.bus().Lock());
    renderer.Render(frames);
    for (float f : frames) result.level_sum += std::fabs(f);
  }
  result.cpu_seconds = ThreadCpuSeconds() - begin;
  result.level_sum /= static_cast<double>(buffers * kBufferFrames);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 120.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: bench_render_device [seconds of audio]\n");
    return 2;
  }
  struct Device {
    const char* name;
    vox::DeviceCode code;
    double target;  // times real time
  };
  const Device devices[] = {
      {"PC speaker (/0)", vox::kDeviceSpeaker, 300},
      {"COVOX LPT1 (/1)", 1, 500},
      {"DAC card 300h (/3)", 0x300, 500},
      {"Sound Blaster", vox::kDeviceBlaster, 0},
      {"mute (7)", vox::kDeviceMute, 0},
  };
  std::printf("%.0f s of audio per device (best of %d), 48000 Hz, 512-frame buffers; a 1 kHz sine at /S11025\n",
              seconds,
              kRuns);
  std::printf("%-20s %8s %14s %12s %10s\n", "device", "divisor", "x real time", "us/buffer", "target");
  for (const Device& device : devices) {
    Run(device.code, 2.0);  // warm the caches and the allocator
    Result result = Run(device.code, seconds);
    for (int run = 1; run < kRuns; ++run) {  // the best of a few: other work on the host only slows
      const Result again = Run(device.code, seconds);
      if (again.cpu_seconds < result.cpu_seconds) result = again;
    }
    const double speed = seconds / result.cpu_seconds;
    const double buffers = seconds * kRateHz / kBufferFrames;
    char target[32] = "-";
    if (device.target > 0)
      std::snprintf(target, sizeof target, "%.0fx %s", device.target, speed >= device.target ? "met" : "MISSED");
    std::printf("%-20s %8u %13.0fx %12.2f %10s   (mean level %.3f)\n",
                device.name,
                static_cast<unsigned>(result.divisor),
                speed,
                result.cpu_seconds / buffers * 1e6,
                target,
                result.level_sum);
  }
  return 0;
}
