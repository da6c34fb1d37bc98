#pragma once
// The timer-interrupt sample pump: TimerTick advances the play position by the 8.8 step at
// every IRQ 0, reads one sample byte and hands it to the device's output routine; the timer
// and interrupt-controller primitives; the four device routine sets and their installers; the
// PC speaker's pulse-width table.
#include <array>
#include <cstdint>

#include "engine/blaster.h"
#include "engine/transport.h"
#include "platform/machine/far_address.h"

namespace pc {
class Machine;
}

namespace vox {

class TimerPump {
 public:
  static constexpr std::uint8_t kTimerVector = 0x08;
  static constexpr std::uint8_t kTimerIrqBit = 0x01;  // IRQ 0 in the 8259's mask register

  // Registers TimerTick with the processor; installs nothing.
  TimerPump(pc::Machine& machine, Transport& transport, Blaster& blaster);
  TimerPump(const TimerPump&) = delete;
  TimerPump& operator=(const TimerPump&) = delete;

  // The interrupt 08h handler (runs on the audio thread).
  void TimerTick();
  pc::FarAddress TimerTickAddress() const { return timer_tick_address_; }

  void InstallTimerHandler();
  void ProgramTimer(std::uint16_t divisor);
  void ResetTimer();  // divisor 0, which the PIT counts as 65536: 18.2 Hz
  void MaskTimerIrq();
  void UnmaskTimerIrq();

  void BuildSpeakerTable();
  // Entry b: the PIT channel 2 count (1..64) played for sample byte b.
  const std::array<std::uint8_t, 256>& SpeakerTable() const { return speaker_table_; }

  // Installers: each fills OutputRoutine, then OffRoutine.
  void UseSpeaker();
  void UsePortDac();
  void UseBlaster();
  void UseMute();

  void SpeakerOutput(std::uint8_t value);
  void SpeakerOff();
  void PortOutput(std::uint8_t value);
  void PortOff();
  void BlasterOutput(std::uint8_t value);
  void BlasterOff();
  void MuteOutput(std::uint8_t value);
  void MuteOff();

  // The routines as slot values.
  const ByteRoutine speaker_output = MakeByteRoutine<&TimerPump::SpeakerOutput>(this, "SpeakerOutput");
  const Routine speaker_off = MakeRoutine<&TimerPump::SpeakerOff>(this, "SpeakerOff");
  const ByteRoutine port_output = MakeByteRoutine<&TimerPump::PortOutput>(this, "PortOutput");
  const Routine port_off = MakeRoutine<&TimerPump::PortOff>(this, "PortOff");
  const ByteRoutine blaster_output = MakeByteRoutine<&TimerPump::BlasterOutput>(this, "BlasterOutput");
  const Routine blaster_off = MakeRoutine<&TimerPump::BlasterOff>(this, "BlasterOff");
  const ByteRoutine mute_output = MakeByteRoutine<&TimerPump::MuteOutput>(this, "MuteOutput");
  const Routine mute_off = MakeRoutine<&TimerPump::MuteOff>(this, "MuteOff");

 private:
  void Fill(const ByteRoutine& output, const Routine& off);

  pc::Machine& machine_;
  Transport& transport_;
  Blaster& blaster_;
  pc::FarAddress timer_tick_address_;
  // Written once by BuildSpeakerTable before any tick; the tick only reads it.
  std::array<std::uint8_t, 256> speaker_table_{};
};

}  // namespace vox
