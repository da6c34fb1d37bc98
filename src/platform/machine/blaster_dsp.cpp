#include "platform/machine/blaster_dsp.h"

#include "platform/machine/port_dac.h"

namespace pc {

namespace {

// A port taken by a device built earlier (the PIT, a DAC card on a DSP port) stays with it: a
// set-up that lists one port twice still boots, with the first device on it.
PortClaim ClaimIfFree(PortBus& bus, std::uint16_t port, PortDevice* device) {
  if (bus.Claimed(port)) return PortClaim();
  return bus.Claim(port, 1, device);
}

constexpr std::uint8_t kVersionMajor = 2;  // version 2.01
constexpr std::uint8_t kVersionMinor = 1;
constexpr std::uint8_t kNoInput = 0x80;  // nothing is connected to the ADC: silence

// Argument bytes the DSP takes after a command byte (commands not listed take none).
int DspArgumentBytes(std::uint8_t command) {
  using enum DspCommand;
  switch (static_cast<DspCommand>(command)) {
    case kDirectOutput:
    case kMidiOutput:
    case kTimeConstant:
    case kIdentify:
    case kTestWrite:
      return 1;
    case kDmaOutput:
    case kDmaAdpcm2Output:
    case kDmaAdpcm2RefOutput:
    case kDmaInput:
    case kOutputRate:
    case kInputRate:
    case kBlockSize:
    case kDmaAdpcm4Output:
    case kDmaAdpcm4RefOutput:
    case kDmaAdpcm3Output:
    case kDmaAdpcm3RefOutput:
    case kSilence:
      return 2;
    default:
      if (command >= static_cast<std::uint8_t>(kGenericDmaFirst) &&
          command <= static_cast<std::uint8_t>(kGenericDmaLast))
        return 3;
      return 0;
  }
}

}  // namespace

BlasterDsp::BlasterDsp(PortBus& bus, std::uint16_t base) : base_(base), answer_at_(kNever), track_(0.0f) {
  const std::uint16_t offsets[4] = {kDspReset, kDspReadData, kDspWrite, kDspReadStatus};
  for (std::size_t i = 0; i < 4; ++i) {
    claims_[i] = ClaimIfFree(bus, static_cast<std::uint16_t>(base + offsets[i]), this);
  }
  // A read of the write port only reports the busy bit, and a reset answer that has come due
  // meanwhile is caught as well at the next access that can see it: the bus answers that read.
  if (claims_[2].Held()) bus.SetStatusPort(static_cast<std::uint16_t>(base + kDspWrite), &busy_until_, 0xFF, 0x7F);
}

void BlasterDsp::Catch(std::uint64_t time) {
  if (time >= answer_at_) {
    answer_at_ = kNever;
    Answer(kDspResetAnswer);
  }
}

void BlasterDsp::Answer(std::uint8_t value) {
  if (answer_count_ < answers_.size()) answers_[answer_count_++] = value;
}

void BlasterDsp::NoteLevel(std::uint64_t time) { track_.Change(time, speaker_on_ ? DacLevel(dac_byte_) : 0.0f); }

std::uint8_t BlasterDsp::In(std::uint16_t port, std::uint64_t time) {
  Catch(time);
  switch (static_cast<std::uint16_t>(port - base_)) {
    case kDspReadData: {
      if (reset_high_ || answer_count_ == 0) return 0x00;
      const std::uint8_t value = answers_[0];
      for (std::size_t i = 1; i < answer_count_; ++i) answers_[i - 1] = answers_[i];
      --answer_count_;
      return value;
    }
    case kDspWrite:
      return time < busy_until_ ? 0xFF : 0x7F;
    case kDspReadStatus:
      return answer_count_ != 0 && !reset_high_ ? 0xFF : 0x7F;
    default:
      return 0xFF;
  }
}

void BlasterDsp::Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) {
  Catch(time);
  switch (static_cast<std::uint16_t>(port - base_)) {
    case kDspReset: {
      const bool high = value & 0x01;
      if (high) {
        reset_high_ = true;
        answer_count_ = 0;
        answer_at_ = kNever;
      } else if (reset_high_) {
        // The DSP needs the reset line low again before it answers, and then takes a moment.
        reset_high_ = false;
        arguments_left_ = 0;
        busy_until_ = 0;
        speaker_on_ = false;  // a reset leaves the speaker off until it is switched on
        NoteLevel(time);
        answer_at_ = time + kDspResetAnswerClocks;
      }
      return;
    }
    case kDspWrite:
      if (reset_high_) return;
      busy_until_ = time + kDspWriteBusyClocks;
      if (arguments_left_ > 0) {
        --arguments_left_;
        Argument(value, time);
      } else if (value == static_cast<std::uint8_t>(DspCommand::kDirectOutput)) {
        command_ = value;  // every timer tick of direct-mode playback: no tables to look in
        arguments_left_ = 1;
      } else {
        Command(value, time);
      }
      return;
    default:
      return;
  }
}

void BlasterDsp::Argument(std::uint8_t value, std::uint64_t time) {
  switch (static_cast<DspCommand>(command_)) {
    case DspCommand::kDirectOutput:
      dac_byte_ = value;
      if (speaker_on_) NoteLevel(time);
      break;
    case DspCommand::kIdentify:
      Answer(static_cast<std::uint8_t>(~value));
      break;
    case DspCommand::kTestWrite:
      test_register_ = value;
      break;
    default:
      break;  // time constants, lengths, rates: direct mode has no use for them
  }
}

void BlasterDsp::Command(std::uint8_t value, std::uint64_t time) {
  command_ = value;
  arguments_left_ = DspArgumentBytes(value);
  switch (static_cast<DspCommand>(value)) {
    case DspCommand::kSpeakerOn:
      speaker_on_ = true;
      NoteLevel(time);
      break;
    case DspCommand::kSpeakerOff:
      speaker_on_ = false;
      NoteLevel(time);
      break;
    case DspCommand::kSpeakerStatus:
      Answer(speaker_on_ ? 0xFF : 0x00);
      break;
    case DspCommand::kVersion:
      Answer(kVersionMajor);
      Answer(kVersionMinor);
      break;
    case DspCommand::kTestRead:
      Answer(test_register_);
      break;
    case DspCommand::kDirectInput:
      Answer(kNoInput);
      break;
    default:
      break;
  }
}

}  // namespace pc
