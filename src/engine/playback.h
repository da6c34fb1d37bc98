#pragma once
// Playback control: initialises the sound engine, starts, stops, pauses and resumes a sample
// held in memory, sets the timer rate, handles the end of the sample with its repeat count,
// resolves and installs the output device, and puts the timer back when the program ends.
#include <cstdint>

#include "engine/blaster.h"
#include "engine/timer_pump.h"
#include "engine/transport.h"
#include "platform/machine/far_address.h"
#include "platform/machine/runtime.h"

namespace pc {
class Machine;
}

namespace vox {

struct ResolvedDevice {
  DeviceCode code;
  std::uint16_t port;
  bool operator==(const ResolvedDevice&) const = default;
};

class Playback {
 public:
  Playback(pc::Machine& machine, Transport& transport, TimerPump& pump, Blaster& blaster);
  Playback(const Playback&) = delete;
  Playback& operator=(const Playback&) = delete;

  // Once at program start, after the Sound Blaster module's initialiser.
  void SoundEngineInit();

  // speed 0 plays at DefaultSpeed.
  void StartPlayback(pc::FarAddress start, std::int32_t length, std::uint16_t speed, DeviceCode device);
  void StopPlayback();
  void StopIfPlaying();
  void PausePlayback();
  void ResumePlayback();
  void SoundEnded();                         // the sound-end routine; runs inside the tick
  void SetTimerRate(std::uint16_t rate_hz);  // 0 keeps the current rate
  void ChangeDevice(DeviceCode code);
  void SelectDevice(DeviceCode code);
  ResolvedDevice ResolveDevice(DeviceCode code) const;
  std::uint16_t PrinterPortBase(std::uint8_t n) const;  // 0 = no such port
  void SoundEngineExit();                               // the exit step

  const Routine sound_ended_routine = MakeRoutine<&Playback::SoundEnded>(this, "SoundEnded");

 private:
  pc::Machine& machine_;
  Transport& transport_;
  TimerPump& pump_;
  Blaster& blaster_;
  pc::ExitStep saved_exit_;
};

}  // namespace vox
