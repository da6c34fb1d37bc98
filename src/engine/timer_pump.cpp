#include "engine/timer_pump.h"

#include <algorithm>

#include "platform/machine/machine.h"

namespace vox {

namespace {
constexpr std::uint8_t kChannel0RateGenerator = 0x34;  // channel 0, low then high byte, mode 2
constexpr std::uint8_t kChannel2OneShot = 0x90;        // channel 2, low byte only, mode 0
constexpr std::uint8_t kChannel2SquareWave = 0xB6;     // channel 2, low then high byte, mode 3
constexpr std::uint8_t kSpeakerGateAndData = 0x03;     // port 61h: gate channel 2, feed the speaker
constexpr std::uint8_t kDspDirectOutput = 0x10;
constexpr std::uint8_t kBusyBit = 0x80;
constexpr int kBlasterOutputPolls = 47;
}  // namespace

TimerPump::TimerPump(pc::Machine& machine, Transport& transport, Blaster& blaster)
    : machine_(machine),
      transport_(transport),
      blaster_(blaster),
      timer_tick_address_(machine.cpu().RegisterHandler("TimerTick", [this] { TimerTick(); })) {}

void TimerPump::TimerTick() {
  TransportState& s = transport_.state_;
  bool acknowledged = false;
  if (!s.SkipOldClock) {
    // Once per 65536 PIT clocks the old handler (the BIOS clock) gets its tick; it sends the
    // end of interrupt itself.
    const std::uint32_t sum = std::uint32_t{s.ClockAccumulator} + s.Divisor;
    s.ClockAccumulator = static_cast<std::uint16_t>(sum);
    if (sum > 0xFFFF) {
      machine_.cpu().CallInterruptHandler(s.OldTimerVector);
      acknowledged = true;
    }
  }
  if (!acknowledged) machine_.Out(pc::kPicCommand, pc::kPicEndOfInterrupt);  // before the work
  if (s.InHandler) return;
  s.InHandler = true;

  const std::uint16_t t = static_cast<std::uint16_t>(s.StepFraction + s.Step);
  s.StepFraction = static_cast<std::uint8_t>(t);
  // The sum is kept wider than 16 bits: an advance of 8 or more bytes a tick could otherwise
  // wrap past 65535 inside a full block and miss its end.
  std::uint32_t offset = std::uint32_t{s.BlockOffset} + (t >> 8);
  const std::uint16_t limit = s.BlockLimit;
  const bool block_end = offset >= static_cast<std::uint16_t>(limit - Transport::kMinBlockLimit);
  if (offset >= limit) {
    // Only an advance of 7 or more (or a length cut behind the position) gets here: the last
    // byte of the sample in this block is played instead of one beyond it.
    const std::int64_t rest = std::int64_t{s.SoundLength} - s.BlockBase;
    const std::uint32_t last = rest > 65536 ? 65535u : rest > 0 ? static_cast<std::uint32_t>(rest - 1) : 0u;
    offset = std::min(offset, last);
  }
  s.BlockOffset = static_cast<std::uint16_t>(offset);

  const pc::FarAddress block = s.BlockAddress;
  const std::uint8_t value = machine_.memory().ReadLinear8(block.Linear() + offset);
  if (const ByteRoutine* output = s.OutputRoutine) (*output)(value);
  if (block_end) {
    if (const Routine* block_end_routine = s.BlockEndRoutine) (*block_end_routine)();
  }
  s.InHandler = false;
}

void TimerPump::InstallTimerHandler() {
  transport_.state_.OldTimerVector = machine_.cpu().GetVector(kTimerVector);
  MaskTimerIrq();
  machine_.cpu().SetVector(kTimerVector, timer_tick_address_);
  ProgramTimer(transport_.state_.Divisor);
  UnmaskTimerIrq();
}

void TimerPump::ProgramTimer(std::uint16_t divisor) {
  machine_.cpu().DisableInterrupts();
  machine_.Out(pc::kPitCommand, kChannel0RateGenerator);
  machine_.Out(pc::kPitChannel0, static_cast<std::uint8_t>(divisor));
  machine_.Out(pc::kPitChannel0, static_cast<std::uint8_t>(divisor >> 8));
  machine_.cpu().EnableInterrupts();
  transport_.state_.Divisor = divisor;
}

void TimerPump::ResetTimer() { ProgramTimer(0); }

void TimerPump::MaskTimerIrq() {
  machine_.cpu().DisableInterrupts();
  machine_.Out(pc::kPicData, static_cast<std::uint8_t>(machine_.In(pc::kPicData) | kTimerIrqBit));
  machine_.cpu().EnableInterrupts();
}

void TimerPump::UnmaskTimerIrq() {
  machine_.Out(pc::kPicData, static_cast<std::uint8_t>(machine_.In(pc::kPicData) & ~kTimerIrqBit));
}

void TimerPump::BuildSpeakerTable() {
  // Group sizes and repeats: around the middle value one sample step is one count; towards 0
  // and 255 ten sample steps share a count.
  constexpr int kGroups[7] = {8, 1, 1, 2, 1, 4, 15};
  constexpr int kRepeats[7] = {10, 9, 5, 4, 3, 2, 1};
  int value = 1;
  int index = 0;
  for (int g = 0; g < 7; ++g) {
    for (int c = 0; c < kGroups[g]; ++c) {
      for (int r = 0; r < kRepeats[g]; ++r) {
        speaker_table_[index] = static_cast<std::uint8_t>(value);
        speaker_table_[255 - index] = static_cast<std::uint8_t>(65 - value);
        ++index;
      }
      ++value;
    }
  }
}

void TimerPump::Fill(const ByteRoutine& output, const Routine& off) { transport_.SetDeviceRoutines(output, off); }

void TimerPump::UseSpeaker() {
  Fill(speaker_output, speaker_off);
  machine_.Out(pc::kSystemControl, static_cast<std::uint8_t>(machine_.In(pc::kSystemControl) | kSpeakerGateAndData));
  machine_.Out(pc::kPitCommand, kChannel2OneShot);
}

void TimerPump::UsePortDac() { Fill(port_output, port_off); }

void TimerPump::UseBlaster() {
  transport_.settings.MaxTimerRate = transport_.settings.BlasterMaxRate.load();
  Fill(blaster_output, blaster_off);
}

void TimerPump::UseMute() { Fill(mute_output, mute_off); }

void TimerPump::SpeakerOutput(std::uint8_t value) {
  // A mode 0 count keeps the channel's output low for 1..64 clocks: one pulse per tick.
  machine_.Out(pc::kPitChannel2, speaker_table_[value]);
}

void TimerPump::SpeakerOff() {
  machine_.Out(pc::kSystemControl, static_cast<std::uint8_t>(machine_.In(pc::kSystemControl) & ~kSpeakerGateAndData));
  machine_.Out(pc::kPitCommand, kChannel2SquareWave);
  machine_.Out(pc::kPitChannel2, 0x00);
  machine_.Out(pc::kPitChannel2, 0x00);
}

void TimerPump::PortOutput(std::uint8_t value) { machine_.Out(transport_.state_.DevicePort, value); }

void TimerPump::PortOff() { machine_.Out(transport_.state_.DevicePort, 0x00); }

void TimerPump::BlasterOutput(std::uint8_t value) {
  const std::uint16_t port = blaster_.WritePort;
  // Held in a local: every port access stores the handler's clock, after which a member would
  // have to be loaded again on each of the polls.
  pc::Machine& machine = machine_;
  machine.Out(port, kDspDirectOutput);  // the command goes without a status poll
  for (int i = 0; i < kBlasterOutputPolls; ++i) {
    if (!(machine.In(port) & kBusyBit)) {
      machine.Out(port, value);
      return;
    }
  }
  // Still busy after every poll: the byte is dropped.
}

void TimerPump::BlasterOff() { transport_.settings.MaxTimerRate = transport_.settings.DefaultTimerRate.load(); }

void TimerPump::MuteOutput(std::uint8_t) {}

void TimerPump::MuteOff() {}

}  // namespace vox
