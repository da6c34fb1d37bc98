#include "platform/machine/pit.h"

#include <algorithm>

namespace pc {

Pit::Pit(PortBus& bus)
    : claim_counters_(bus.Claim(kPitChannel0, 4, this)), claim_control_(bus.Claim(kSystemControl, 1, this)) {
  channel0_.mode = 3;
  channel0_.count = 65536;
  channel0_.counting = true;  // as the BIOS left it: divisor 0, square wave
  next_irq0_ = channel0_.count;
  channel2_.mode = 3;
  channel2_.counting = false;
}

bool Pit::SquareWaveOutput(std::uint64_t time) const {
  const Channel& c = channel2_;
  const bool gate = system_control_ & 0x01;
  // Mode 3 (and the rate modes, which the speaker never uses): a square wave while gated.
  if (!c.counting || !gate) return true;
  const std::uint64_t phase = (time - std::min(time, c.loaded_at)) % c.count;
  return phase < (c.count + 1) / 2;
}

std::uint64_t Pit::NextSpeakerChange(std::uint64_t after) const {
  if (!(system_control_ & 0x02)) return kNever;
  const Channel& c = channel2_;
  if (!c.counting) return kNever;
  if (c.mode == 0) {
    const std::uint64_t end = c.loaded_at + c.count;
    return end > after ? end : kNever;
  }
  if (!(system_control_ & 0x01)) return kNever;
  const std::uint64_t half_high = (c.count + 1) / 2;
  if (c.count < 2) return kNever;
  const std::uint64_t base = std::max(after, c.loaded_at);
  const std::uint64_t phase = (base - c.loaded_at) % c.count;
  const std::uint64_t period_start = base - phase;
  const std::uint64_t next = phase < half_high ? period_start + half_high : period_start + c.count;
  return next > after ? next : next + (phase < half_high ? c.count - half_high : half_high);
}

void Pit::AdvanceSpeaker(std::uint64_t time) {
  // The first change may be known already: a mode 0 pulse's end, found at an earlier advance.
  std::uint64_t next = next_speaker_change_ != 0 ? next_speaker_change_ : NextSpeakerChange(speaker_time_);
  while (next != kNever && next <= time) {
    speaker_time_ = next;
    const bool level = SpeakerLevel(next);
    if (level != speaker_level_) {
      speaker_level_ = level;
      TellSpeaker(next, level);
    }
    // In mode 0 the pulse's end is the only change: the output stays high after it.
    next = channel2_.mode == 0 ? kNever : NextSpeakerChange(next);
  }
  speaker_time_ = time;
  next_speaker_change_ = next;
}

void Pit::SetSpeakerTrack(LevelTrack* track) {
  if (end_told_ahead_ > speaker_time_) {
    // The old track keeps nothing that has not come yet: the new one is told the end when it comes.
    speaker_track_->TakeBack(end_told_ahead_);
    speaker_level_ = false;
    next_speaker_change_ = end_told_ahead_;
  }
  end_told_ahead_ = 0;
  speaker_track_ = track;
}

void Pit::NoteSpeaker(std::uint64_t time) {
  speaker_time_ = std::max(speaker_time_, time);
  if (end_told_ahead_ > speaker_time_) {
    // Written before the pulse ended: its end, told ahead, never comes.
    speaker_track_->TakeBack(end_told_ahead_);
    speaker_level_ = false;
  }
  end_told_ahead_ = 0;
  const bool level = SpeakerLevel(time);
  if (level != speaker_level_) {
    speaker_level_ = level;
    TellSpeaker(time, level);
  }
  next_speaker_change_ = NextSpeakerChange(speaker_time_);
  // In mode 0 the pulse's end is the only change to come, and only a write (which comes here
  // first) could move it: told now, it leaves every advance before the next write inline.
  if (channel2_.mode == 0 && next_speaker_change_ != kNever && !speaker_level_ && speaker_track_ &&
      speaker_track_->ChangeAhead(next_speaker_change_, 1.0f)) {
    speaker_level_ = true;
    end_told_ahead_ = next_speaker_change_;
    next_speaker_change_ = kNever;
  }
}

// A one-byte count for channel 2 in mode 0: Out, WriteCount, LoadCount and NoteSpeaker in one,
// for the speaker's pulse, which a player writes on every tick. The output drops at `time` (a
// count is at least 1) and rises at the count's end, which nothing but another write can move.
void Pit::LoadPulse(std::uint8_t value, std::uint64_t time) {
  const std::uint32_t count = value != 0 ? value : 65536;
  const std::uint64_t end = time + count;
  // The common case: the speaker on and listened to, nothing to advance before `time`, the
  // last pulse's end come, and the track taking the drop (the cone is in already if the last
  // pulse has not ended) and the end at once. Any other takes the full way, as does anything
  // on the way that is not as it should be: the checks change nothing, and this way makes no
  // call of its own that would have to save registers.
  LevelTrack* const track = speaker_track_;
  if (!track || !(system_control_ & 0x02) || speaker_time_ > time || time >= next_speaker_change_ ||
      end_told_ahead_ > time ||
      !(speaker_level_ ? track->AppendAndAhead(time, 0.0f, end, 1.0f) : track->AppendAhead(end, 1.0f))) {
    LoadPulseFully(count, time);
    return;
  }
  Channel& c = channel2_;
  c.count = count;
  c.counting = true;
  c.loaded_at = time;
  speaker_time_ = time;
  speaker_level_ = true;
  end_told_ahead_ = end;
  next_speaker_change_ = kNever;
}

void Pit::LoadPulseFully(std::uint32_t count, std::uint64_t time) {
  Advance(time);
  LoadCount(channel2_, false, count, time);
  NoteSpeaker(time);
}

void Pit::LoadCount(Channel& c, bool is_channel0, std::uint32_t count, std::uint64_t time) {
  if (count == 0) count = 65536;  // the PIT counts 0 as 65536
  if (is_channel0) {
    if (c.counting && c.mode != 0) {
      c.reload = count;  // rate and square modes take the new count at the next reload
      return;
    }
    c.count = count;
    c.counting = true;
    c.loaded_at = time;
    next_irq0_ = time + count;
    return;
  }
  // Channel 2: every count starts counting at once; in mode 0 the output drops for `count`.
  c.count = count;
  c.counting = true;
  c.loaded_at = time;
}

void Pit::WriteCount(Channel& c, bool is_channel0, std::uint8_t value, std::uint64_t time) {
  switch (c.access) {
    case 1:
      LoadCount(c, is_channel0, value, time);
      break;
    case 2:
      LoadCount(c, is_channel0, std::uint32_t{value} << 8, time);
      break;
    default:
      if (!c.high_byte_next) {
        c.low_byte = value;
        c.high_byte_next = true;
        if (!is_channel0 && c.mode == 0) {  // the first byte of a two-byte count stops counting
          c.counting = false;
          gate2_frozen_output_ = false;
        }
      } else {
        c.high_byte_next = false;
        LoadCount(c, is_channel0, c.low_byte | (std::uint32_t{value} << 8), time);
      }
  }
}

std::uint8_t Pit::In(std::uint16_t port, std::uint64_t time) {
  Advance(time);
  if (port == kSystemControl) {
    // Bit 5 mirrors channel 2's output, as on AT-class machines.
    return static_cast<std::uint8_t>((system_control_ & 0x0F) | (Channel2Output(time) ? 0x20 : 0));
  }
  if (port == kPitCommand) return 0xFF;
  Channel& c = port == kPitChannel0 ? channel0_ : channel2_;
  if (port != kPitChannel0 && port != kPitChannel2) return 0xFF;
  std::uint32_t current = c.count;
  if (c.counting && time >= c.loaded_at) current = c.count - static_cast<std::uint32_t>((time - c.loaded_at) % c.count);
  const bool high = c.access == 2 || (c.access == 3 && c.high_byte_next);
  if (c.access == 3) c.high_byte_next = !c.high_byte_next;
  return static_cast<std::uint8_t>(high ? current >> 8 : current);
}

void Pit::Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) {
  // Two calls at the end, no frame of its own: the pulse's way saves no registers.
  if (port == kPitChannel2 && channel2_.mode == 0 && channel2_.access == 1) {
    LoadPulse(value, time);
  } else {
    WritePort(port, value, time);
  }
}

void Pit::WritePort(std::uint16_t port, std::uint8_t value, std::uint64_t time) {
  Advance(time);
  switch (port) {
    case kSystemControl: {
      const bool gate_was = system_control_ & 0x01;
      system_control_ = value;
      if (!gate_was && (value & 0x01) && channel2_.mode == 3 && channel2_.counting) {
        channel2_.loaded_at = time;  // a rising gate restarts the square wave
      }
      NoteSpeaker(time);
      return;
    }
    case kPitCommand: {
      const int select = value >> 6;
      const std::uint8_t access = (value >> 4) & 3;
      if (select == 1 || select == 3) return;  // channel 1 (refresh) and read-back: not modelled
      if (access == 0) return;                 // counter latch: reads give the live count anyway
      Channel& c = select == 0 ? channel0_ : channel2_;
      c.access = access;
      c.mode = (value >> 1) & 7;
      if (c.mode > 5) c.mode -= 4;  // modes 6 and 7 are modes 2 and 3
      c.high_byte_next = false;
      c.reload = 0;
      c.counting = false;  // a control word stops the counter until its count is written
      if (select == 2) gate2_frozen_output_ = c.mode != 0;  // mode 0 starts with the output low
      NoteSpeaker(time);
      return;
    }
    case kPitChannel0:
      WriteCount(channel0_, true, value, time);
      return;
    case kPitChannel2:
      WriteCount(channel2_, false, value, time);
      NoteSpeaker(time);
      return;
    default:
      return;
  }
}

}  // namespace pc
