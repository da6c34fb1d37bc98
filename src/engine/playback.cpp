/*
 * Drives one sample from start to finish by filling the shared TransportState and hooking or
 * unhooking the timer tick. StartPlayback settles device, position, step and divisor before the
 * tick is installed; from then on the tick feeds the device, and at the sample's end it calls back
 * into SoundEnded through the slot set in SoundEngineInit. Stopping and pausing both hand
 * interrupt 08h and the timer's full period back to the old handler. SoundEngineInit has to run
 * first, since it supplies the timer rate that the divisor and step are computed from.
 */
#include "engine/playback.h"

#include "platform/machine/machine.h"

namespace vox {

Playback::Playback(pc::Machine& machine, Transport& transport, TimerPump& pump, Blaster& blaster)
    : machine_(machine), transport_(transport), pump_(pump), blaster_(blaster) {}

void Playback::SoundEngineInit() {
  TransportState& s = transport_.state_;
  s.InHandler = false;
  saved_exit_ = machine_.runtime().ExitProc();
  // The previous exit step is saved first so that SoundEngineExit can put it back.
  machine_.runtime().ExitProc() = [this] { SoundEngineExit(); };
  s.BlockEndRoutine = &transport_.next_block_routine;
  s.SoundEndRoutine = &sound_ended_routine;
  pump_.BuildSpeakerTable();
  s.SkipOldClock = true;
  s.Playing = false;
  s.Ended = false;
  s.Paused = false;
  s.TimerRate = transport_.settings.DefaultTimerRate.load();
  s.RepeatCount = 0;
  const std::uint16_t lpt1 = PrinterPortBase(1);
  s.DevicePort = lpt1 != 0 ? lpt1 : kFallbackDevicePort;
  s.Device = kDeviceSpeaker;
  blaster_.DetectBlaster();
}

void Playback::StartPlayback(pc::FarAddress start, std::int32_t length, std::uint16_t speed, DeviceCode device) {
  TransportState& s = transport_.state_;
  // A running sample must be unhooked first: InstallTimerHandler would otherwise save TimerTick
  // itself as the old vector.
  StopIfPlaying();
  s.Playing = false;
  s.SoundStart = start;
  s.SoundLength = length;
  s.Speed = speed;
  s.Device = device;
  SelectDevice(s.Device);
  transport_.HomePosition();
  if (s.Speed == 0) s.Speed = transport_.settings.DefaultSpeed.load();
  transport_.SetSpeed(s.Speed);
  SetTimerRate(s.TimerRate);
  // Set only after SetTimerRate, which would otherwise program the PIT before the tick is hooked.
  s.Playing = true;
  pump_.InstallTimerHandler();
}

void Playback::StopPlayback() {
  TransportState& s = transport_.state_;
  // IRQ 0 stays masked until the divisor, the vector and the device have all been put back.
  pump_.MaskTimerIrq();
  pump_.ResetTimer();
  machine_.cpu().SetVector(TimerPump::kTimerVector, s.OldTimerVector);  // the table entry, not DOS
  s.Playing = false;
  s.Ended = true;
  if (const Routine* off = s.OffRoutine) (*off)();
  pump_.UnmaskTimerIrq();
  transport_.HomePosition();
}

void Playback::StopIfPlaying() {
  if (transport_.state_.Playing) StopPlayback();
}

void Playback::PausePlayback() {
  TransportState& s = transport_.state_;
  if (!s.Playing) return;
  pump_.MaskTimerIrq();
  // Saved before ResetTimer, which stores 0 in Divisor.
  s.SavedDivisor = s.Divisor.load();
  pump_.ResetTimer();
  machine_.cpu().SetVector(TimerPump::kTimerVector, s.OldTimerVector);
  // Silences the port without running OffRoutine, so the device's routines and rate limit stay in
  // place for the resume.
  machine_.Out(s.DevicePort, 0x00);
  s.Playing = false;
  s.Paused = true;
  pump_.UnmaskTimerIrq();
}

void Playback::ResumePlayback() {
  TransportState& s = transport_.state_;
  if (s.Playing || !s.Paused) return;
  pump_.MaskTimerIrq();
  machine_.cpu().SetVector(TimerPump::kTimerVector, pump_.TimerTickAddress());
  // SetTimerRate also updates SavedDivisor, so a rate changed during the pause takes effect here.
  s.Divisor = s.SavedDivisor.load();
  pump_.ProgramTimer(s.Divisor);
  s.Playing = true;
  s.Paused = false;
  pump_.UnmaskTimerIrq();
}

// With RepeatCount 3 the first two ends rewind and count down to 1; the third stops playback and
// leaves 0. A count of 0 from the start rewinds forever.
void Playback::SoundEnded() {
  TransportState& s = transport_.state_;
  transport_.HomePosition();
  if (s.RepeatCount == 1) StopIfPlaying();
  if (s.RepeatCount != 0) s.RepeatCount = static_cast<std::uint16_t>(s.RepeatCount - 1);
}

void Playback::SetTimerRate(std::uint16_t rate_hz) {
  TransportState& s = transport_.state_;
  if (rate_hz != 0) s.TimerRate = rate_hz;
  const std::uint16_t max_rate = transport_.settings.MaxTimerRate;
  if (rate_hz > max_rate) s.TimerRate = max_rate;  // the argument is compared: 0 never clamps
  const auto divisor = static_cast<std::uint16_t>(pc::kPitClockHz / s.TimerRate);
  s.Divisor = divisor;
  s.SavedDivisor = divisor;
  // The step depends on the timer rate: speed 8007 at 15909 Hz gives 128, about half a byte per
  // tick.
  transport_.SetSpeed(s.Speed);
  if (s.Playing) pump_.ProgramTimer(divisor);
}

ResolvedDevice Playback::ResolveDevice(DeviceCode code) const {
  if (code >= kDeviceFirstPrinter && code <= kDeviceLastPrinter) {
    if (const std::uint16_t base = PrinterPortBase(static_cast<std::uint8_t>(code))) return {code, base};
    // A missing printer port falls back to the first one, so code 3 without LPT3 becomes code 1,
    // and to the speaker if that is absent too.
    if (const std::uint16_t base = PrinterPortBase(1)) return {kDeviceFirstPrinter, base};
    return {kDeviceSpeaker, kFallbackDevicePort};
  }
  if (code == kDeviceBlaster) return {blaster_.BlasterDetected ? kDeviceBlaster : kDeviceSpeaker, kFallbackDevicePort};
  if (code == kDeviceMute) return {kDeviceMute, kFallbackDevicePort};
  // The code is itself the port number: 544 writes to port 220h.
  if (code >= kDeviceFirstPort && code <= kDeviceLastPort) return {code, code};
  return {kDeviceSpeaker, kFallbackDevicePort};
}

void Playback::SelectDevice(DeviceCode code) {
  TransportState& s = transport_.state_;
  const ResolvedDevice resolved = ResolveDevice(code);
  s.Device = resolved.code;
  s.DevicePort = resolved.port;
  switch (resolved.code) {
    case kDeviceSpeaker:
      pump_.UseSpeaker();
      break;
    case kDeviceBlaster:
      pump_.UseBlaster();
      break;
    case kDeviceMute:
      pump_.UseMute();
      break;
    default:  // printer ports and DAC ports
      pump_.UsePortDac();
      break;
  }
  // Clamps against the MaxTimerRate the device has just set, recomputes the step and
  // reprograms the PIT when playing.
  SetTimerRate(s.TimerRate);
}

void Playback::ChangeDevice(DeviceCode code) {
  TransportState& s = transport_.state_;
  if (code == s.Device) return;
  // Unlike StartPlayback, a switch accepts no substitute device.
  if (ResolveDevice(code).code != code) return;  // missing hardware or no device: dropped
  s.OutputRoutine = &pump_.mute_output;          // the old device gets no more bytes from here on
  // Has to run before SelectDevice overwrites DevicePort, which PortOff writes to.
  if (const Routine* off = s.OffRoutine) (*off)();
  pump_.UseMute();
  SelectDevice(code);
}

std::uint16_t Playback::PrinterPortBase(std::uint8_t n) const {
  if (n > 4) n = 1;
  return machine_.bios().PrinterPortBase(n);
}

void Playback::SoundEngineExit() {
  machine_.runtime().ExitProc() = saved_exit_;
  // After a stop or pause the vector is already the old one, and nothing is left to undo.
  if (machine_.cpu().GetVector(TimerPump::kTimerVector) == pump_.TimerTickAddress()) StopPlayback();
}

}  // namespace vox
