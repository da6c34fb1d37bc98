// tone_demo [seconds]: plays a 1 kHz square wave for 2 seconds (or the given number) through
// the audio output that VOXTANE_MACHINE chooses (audio=sdl, null, wav:PATH; clock=fast too).
// The tone comes from the timer interrupt alone: an INT 08h handler of ours, with PIT channel 0
// at 8 kHz, moves a level every fourth tick and chains to the BIOS tick at 18.2 Hz, as a DOS
// program would. So the whole path, IRQ 0 on the sink's thread, the level track, the renderer
// and the sink, is heard without any emulated sound device.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/host/files/host_file_system.h"
#include "platform/host/sound/audio_output.h"
#include "platform/machine/level_track.h"
#include "platform/machine/machine.h"

namespace {

constexpr std::uint32_t kTimerHz = 8000;
constexpr std::uint32_t kTimerDivisor = (pc::kPitClockHz + kTimerHz / 2) / kTimerHz;  // 149
constexpr std::uint32_t kTicksPerHalfWave = 4;                                        // 8 ticks a period: 1001 Hz
constexpr std::uint32_t kBiosDivisor = 65536;         // the BIOS tick's own period in PIT clocks
constexpr std::uint8_t kRateGeneratorLowHigh = 0x34;  // channel 0, low then high byte, mode 2
constexpr std::uint8_t kTimerVector = 0x08;

// State of our timer handler: touched only by the time driver while it runs the handler.
struct ToneSource {
  pc::LevelTrack track;
  pc::FarAddress bios_tick{};
  std::uint32_t ticks = 0;
  std::uint32_t bios_carry = 0;
  float level = 0.0f;
};

void ProgramTimer(pc::Machine& machine, std::uint32_t divisor) {
  machine.Out(pc::kPitCommand, kRateGeneratorLowHigh);
  machine.Out(pc::kPitChannel0, static_cast<std::uint8_t>(divisor & 0xFF));
  machine.Out(pc::kPitChannel0, static_cast<std::uint8_t>((divisor >> 8) & 0xFF));  // 65536 is written as 0
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 2.0;
  if (!(seconds > 0.0 && seconds < 3600.0)) {
    std::fprintf(stderr, "usage: tone_demo [seconds]\n");
    return 2;
  }
  const char* machine_text = std::getenv("VOXTANE_MACHINE");
  std::string error;
  const auto settings = pc::ParseMachineSettings(machine_text ? machine_text : "", error);
  if (!settings) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 2;
  }

  host::HostFileSystem files;
  pc::Machine machine(*settings, files, pc::DosSetup{});
  ToneSource tone;
  host::AudioOutput output(machine, {{"tone", pc::OutputKind::kSpeaker, &tone.track}});
  const std::uint32_t ticks_before = machine.bios().TickCount();

  const pc::FarAddress handler = machine.cpu().RegisterHandler("tone demo timer", [&] {
    if (++tone.ticks % kTicksPerHalfWave == 0) {
      tone.level = 1.0f - tone.level;
      const std::uint64_t* clock = machine.cpu().HandlerClock();
      const std::uint64_t time = clock ? *clock : machine.Now();
      std::lock_guard lock(machine.bus().Lock());  // the renderer reads the track under it
      tone.track.Change(time, tone.level);
    }
    tone.bios_carry += kTimerDivisor;
    if (tone.bios_carry >= kBiosDivisor) {
      tone.bios_carry -= kBiosDivisor;
      machine.cpu().CallInterruptHandler(tone.bios_tick);  // it sends the end of interrupt
    } else {
      machine.Out(pc::kPicCommand, pc::kPicEndOfInterrupt);
    }
  });
  machine.cpu().DisableInterrupts();
  tone.bios_tick = machine.cpu().GetVector(kTimerVector);
  machine.cpu().SetVector(kTimerVector, handler);
  ProgramTimer(machine, kTimerDivisor);
  machine.cpu().EnableInterrupts();

  const std::uint64_t start = machine.Now();
  const auto duration_clocks = static_cast<std::uint64_t>(seconds * pc::kPitClockHz);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds * 3 + 2);
  bool stalled = false;
  while (machine.Now() - start < duration_clocks) {
    if (machine.FastClock()) {
      machine.Idle();
      continue;
    }
    if (std::chrono::steady_clock::now() > give_up) {
      stalled = true;
      break;
    }
    // Long sleeps: the demo's own wake-ups should not count in the sink's share of the CPU.
    const std::uint64_t left_clocks = duration_clocks - (machine.Now() - start);
    std::this_thread::sleep_for(
        std::chrono::microseconds(std::min<std::uint64_t>(250000, left_clocks * 1000000 / pc::kPitClockHz + 1000)));
  }

  machine.cpu().DisableInterrupts();
  ProgramTimer(machine, kBiosDivisor);
  machine.cpu().SetVector(kTimerVector, tone.bios_tick);
  machine.cpu().EnableInterrupts();
  output.Finish();

  const std::uint32_t bios_ticks = machine.bios().TickCount() - ticks_before;
  std::printf("tone_demo: %.2f s of %.2f Hz through %s, %u BIOS ticks\n",
              static_cast<double>(machine.Now() - start) / pc::kPitClockHz,
              static_cast<double>(pc::kPitClockHz) / (kTimerDivisor * 2.0 * kTicksPerHalfWave),
              output.Describe().c_str(),
              bios_ticks);
  const std::string problem = output.Problem();
  if (!problem.empty()) std::fprintf(stderr, "tone_demo: %s\n", problem.c_str());
  if (stalled) {
    std::fprintf(stderr, "tone_demo: emulated time stopped moving\n");
    return 1;
  }
  return 0;
}
