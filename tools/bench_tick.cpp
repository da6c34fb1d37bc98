// bench_tick [ticks]: the cost of one timer tick on the fast clock, for each output device:
// as delivered by the machine (IRQ 0 through the PIC and the vector, which a handler that only
// sends the end of interrupt shows alone), and TimerTick's body alone, called many times
// inside one interrupt. Device tracks are consumed between timed runs, as the renderer would,
// so they stay small. Each figure is the best of three runs.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/blaster.h"
#include "engine/playback.h"
#include "engine/timer_pump.h"
#include "engine/transport.h"
#include "platform/host/files/host_file_system.h"
#include "platform/machine/machine.h"
#include "platform/machine/sound_hardware.h"

namespace {

constexpr std::int32_t kSampleBytes = 1 << 20;
constexpr int kChunkTicks = 4096;
constexpr int kCallsPerInterrupt = 64;
constexpr int kRuns = 3;

struct Bench {
  Bench()
      : machine(Settings(), files, pc::DosSetup{}),
        sound(machine),
        transport(machine),
        blaster(machine),
        pump(machine, transport, blaster),
        playback(machine, transport, pump, blaster) {
    blaster.Init();
    playback.SoundEngineInit();
    std::vector<std::uint8_t> sample(kSampleBytes);
    std::uint32_t noise = 12345;
    for (std::uint8_t& byte : sample) {
      noise = noise * 1664525u + 1013904223u;
      byte = static_cast<std::uint8_t>(noise >> 24);
    }
    machine.memory().CopyIn(start.Linear(), sample);
  }
  static pc::MachineSettings Settings() {
    pc::MachineSettings settings;
    settings.clock = pc::ClockMode::kFast;
    settings.memory_bytes = 2u << 20;
    settings.audio = pc::AudioChoice::kNull;
    return settings;
  }
  void Consume() {
    std::lock_guard lock(machine.bus().Lock());
    for (const pc::SoundHardware::Output& output : sound.Outputs()) {
      output.track->Consume(output.track->pending_count(), machine.Now());
    }
  }
  // Delivers `ticks` IRQ 0s (each making `calls` handler calls); returns nanoseconds per call.
  double Run(int ticks, int calls = 1) {
    double best_ns = 1e300;
    const int chunks = (ticks + kChunkTicks - 1) / kChunkTicks;
    for (int run = 0; run < kRuns; ++run) {
      double total_ns = 0;
      for (int chunk = 0; chunk < chunks; ++chunk) {
        const auto begin = std::chrono::steady_clock::now();
        for (int i = 0; i < kChunkTicks; ++i) machine.AdvanceTo(machine.pit().NextIrq0());
        total_ns += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - begin).count();
        Consume();
      }
      best_ns = std::min(best_ns, total_ns / (double(chunks) * kChunkTicks * calls));
    }
    return best_ns;
  }

  host::HostFileSystem files;
  pc::Machine machine;
  pc::SoundHardware sound;
  vox::Transport transport;
  vox::Blaster blaster;
  vox::TimerPump pump;
  vox::Playback playback;
  const pc::FarAddress start{0x10000, 0};
};

}  // namespace

int main(int argc, char** argv) {
  const int ticks = argc > 1 ? std::atoi(argv[1]) : 2000000;
  if (ticks <= 0) {
    std::fprintf(stderr, "usage: bench_tick [ticks]\n");
    return 2;
  }

  double baseline_ns;
  {
    Bench bench;
    pc::Machine& machine = bench.machine;
    machine.cpu().SetVector(0x08, machine.cpu().RegisterHandler("end of interrupt only", [&machine] {
      machine.Out(pc::kPicCommand, pc::kPicEndOfInterrupt);
    }));
    bench.pump.ProgramTimer(75);
    baseline_ns = bench.Run(ticks);
    std::printf("delivery of IRQ 0 to a handler that only sends the end of interrupt: %.1f ns\n", baseline_ns);
  }

  struct Device {
    const char* name;
    vox::DeviceCode code;
  };
  const Device devices[] = {
      {"PC speaker", vox::kDeviceSpeaker},
      {"COVOX (LPT1)", 1},
      {"DAC card 300h", 0x300},
      {"Sound Blaster", vox::kDeviceBlaster},
      {"mute", vox::kDeviceMute},
  };
  std::printf("%-16s %10s %12s\n", "device", "delivered", "TimerTick");
  for (const Device& device : devices) {
    Bench bench;
    vox::WritableTransportState(bench.transport).RepeatCount = 0;
    bench.playback.StartPlayback(bench.start, kSampleBytes, 11025, device.code);
    const double delivered_ns = bench.Run(ticks);
    // The body alone: the vector now points at a handler that runs TimerTick many times.
    pc::Machine& machine = bench.machine;
    vox::TimerPump& pump = bench.pump;
    machine.cpu().SetVector(0x08, machine.cpu().RegisterHandler("many ticks", [&pump] {
      for (int i = 0; i < kCallsPerInterrupt; ++i) pump.TimerTick();
    }));
    const double body_ns = bench.Run(ticks / kCallsPerInterrupt, kCallsPerInterrupt);
    std::printf("%-16s %7.1f ns %9.1f ns   (divisor %u)\n",
                device.name,
                delivered_ns,
                body_ns,
                static_cast<unsigned>(bench.transport.state().Divisor));
  }
  return 0;
}
