#pragma once
// The 8253/8254 programmable interval timer, channels 0 (IRQ 0) and 2 (speaker), and the
// system control port 61h that gates channel 2 and connects it to the speaker.
#include <cstdint>
#include <limits>

#include "platform/machine/level_track.h"
#include "platform/machine/port_bus.h"

namespace pc {

inline constexpr std::uint32_t kPitClockHz = 1193180;
inline constexpr std::uint16_t kPitChannel0 = 0x40;
inline constexpr std::uint16_t kPitChannel2 = 0x42;
inline constexpr std::uint16_t kPitCommand = 0x43;
inline constexpr std::uint16_t kSystemControl = 0x61;
inline constexpr std::uint64_t kNever = std::numeric_limits<std::uint64_t>::max();

// Called with the bus lock held.
class Pit : public PortDevice {
 public:
  explicit Pit(PortBus& bus);

  // Channel 0 runs as a rate generator: IRQ 0 every `period` clocks, a divisor of 0 counting
  // 65536. The BIOS programs divisor 0 at power-on, so the clock ticks 18.2 times a second.
  std::uint64_t NextIrq0() const { return channel0_.counting ? next_irq0_ : kNever; }
  void TakeIrq0() {          // the IRQ 0 at NextIrq0() happened; the next period begins (inline: every tick)
    if (channel0_.reload) {  // a rate generator takes a new count at the end of the period
      channel0_.count = channel0_.reload;
      channel0_.reload = 0;
    }
    channel0_.loaded_at = next_irq0_;
    next_irq0_ += channel0_.count;
  }
  std::uint32_t Channel0Period() const { return channel0_.count; }

  // Channel 2's output line and port 61h bits 0 (gate) and 1 (speaker data).
  // Mode 0 inline: the speaker's pulses, one or two edges a tick.
  bool Channel2Output(std::uint64_t time) const {
    const Channel& c = channel2_;
    if (c.mode != 0) return SquareWaveOutput(time);
    if (!c.counting) return gate2_frozen_output_;
    return time >= c.loaded_at + c.count;  // low while counting, high at terminal count
  }
  std::uint8_t SystemControl() const { return system_control_; }
  // The speaker follows channel 2's output while bit 1 of port 61h is set. Its track gets
  // every change of that product in time order, 1.0 high and 0.0 low (the cone out and in);
  // Advance() brings it up to `time`. A mode 0 pulse's end is told with its start, as a
  // change ahead of the time (LevelTrack::ChangeAhead): nothing but a write can come before
  // it, and a write that does takes it back. Null: nobody listens.
  void SetSpeakerTrack(LevelTrack* track);
  // Inline for the common cases: a speaker that is off (port 61h bit 1 clear), or no change of
  // its output before `time` (a playing speaker has one or two a tick, and the PIT is advanced
  // several times a tick): nothing to tell.
  void Advance(std::uint64_t time) {
    if (speaker_time_ >= time) return;
    if (!(system_control_ & 0x02) || time < next_speaker_change_) {
      speaker_time_ = time;
      return;
    }
    AdvanceSpeaker(time);
  }

  std::uint8_t In(std::uint16_t port, std::uint64_t time) override;
  void Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) override;

 private:
  struct Channel {
    std::uint8_t mode = 3;
    std::uint8_t access = 3;  // 1 low byte, 2 high byte, 3 low then high
    bool high_byte_next = false;
    std::uint8_t low_byte = 0;
    std::uint32_t count = 65536;
    std::uint32_t reload = 0;  // a count written while counting, taken at the next reload
    bool counting = false;
    std::uint64_t loaded_at = 0;
  };

  void WriteCount(Channel& channel, bool is_channel0, std::uint8_t value, std::uint64_t time);
  void LoadCount(Channel& channel, bool is_channel0, std::uint32_t count, std::uint64_t time);
  bool SquareWaveOutput(std::uint64_t time) const;  // Channel2Output in the other modes
  bool SpeakerLevel(std::uint64_t time) const { return (system_control_ & 0x02) && Channel2Output(time); }
  void TellSpeaker(std::uint64_t time, bool level) {
    if (speaker_track_) speaker_track_->Change(time, level ? 1.0f : 0.0f);
  }
  std::uint64_t NextSpeakerChange(std::uint64_t after) const;
  void AdvanceSpeaker(std::uint64_t time);
  void NoteSpeaker(std::uint64_t time);
  void LoadPulse(std::uint8_t value, std::uint64_t time);
  void LoadPulseFully(std::uint32_t count, std::uint64_t time);                // LoadPulse's full way
  void WritePort(std::uint16_t port, std::uint8_t value, std::uint64_t time);  // Out in every other case

  Channel channel0_;
  Channel channel2_;
  std::uint64_t next_irq0_ = 0;
  std::uint8_t system_control_ = 0;
  bool gate2_frozen_output_ = true;  // mode 0 output while the gate is low
  LevelTrack* speaker_track_ = nullptr;
  bool speaker_level_ = false;  // the level the track ends at (after a pulse's end told ahead)
  // The end of the last mode 0 pulse, told ahead at its start; it has come once speaker_time_
  // reaches it. 0: none.
  std::uint64_t end_told_ahead_ = 0;
  std::uint64_t speaker_time_ = 0;  // the track knows the level up to here
  // NextSpeakerChange(speaker_time_) as AdvanceSpeaker or NoteSpeaker last found it (kNever
  // once a pulse's end is told ahead), 0 (ask again) before the first. Until a write to
  // channel 2, the command port or port 61h it holds for any later speaker_time_ before it.
  std::uint64_t next_speaker_change_ = 0;
  PortClaim claim_counters_;
  PortClaim claim_control_;
};

}  // namespace pc
