#include "platform/machine/sound_hardware.h"

#include <cstdio>
#include <mutex>

#include "platform/machine/machine.h"

namespace pc {

namespace {

float DacLevel(std::uint8_t value) { return (static_cast<float>(value) - 128.0f) / 128.0f; }

// A port taken by a device built earlier (the PIT, a DAC card on a DSP port) stays with it: a
// set-up that lists one port twice still boots, with the first device on it.
PortClaim ClaimIfFree(PortBus& bus, std::uint16_t port, PortDevice* device) {
  if (bus.Claimed(port)) return PortClaim();
  return bus.Claim(port, 1, device);
}

// Argument bytes the DSP takes after a command byte (commands not listed take none).
int ArgumentBytes(std::uint8_t command) {
  switch (command) {
    case 0x10:  // direct 8-bit output: the sample byte
    case 0x38:  // MIDI output: the byte
    case 0x40:  // transfer time constant
    case 0xE0:  // identification: the byte to invert
    case 0xE4:  // test register write
      return 1;
    case 0x14:  // 8-bit single-cycle DMA output: length
    case 0x16:
    case 0x17:
    case 0x24:  // 8-bit DMA input: length
    case 0x41:  // output sample rate
    case 0x42:  // input sample rate
    case 0x48:  // block size
    case 0x74:
    case 0x75:
    case 0x76:
    case 0x77:
    case 0x80:  // silence: length
      return 2;
    default:
      if (command >= 0xB0 && command <= 0xCF) return 3;  // 16-bit and 8-bit DMA: mode, length
      return 0;
  }
}

}  // namespace

PortDac::PortDac(PortBus& bus, std::uint16_t port, bool readable)
    : readable_(readable), track_(DacLevel(latch_)), claim_(bus.Claim(port, 1, this)) {}

std::uint8_t PortDac::In(std::uint16_t, std::uint64_t) { return readable_ ? latch_ : 0xFF; }

void PortDac::Out(std::uint16_t, std::uint8_t value, std::uint64_t time) {
  latch_ = value;
  track_.Change(time, DacLevel(value));
}

BlasterDsp::BlasterDsp(PortBus& bus, std::uint16_t base) : base_(base), answer_at_(kNever), track_(0.0f) {
  const std::uint16_t offsets[4] = {kDspReset, kDspReadData, kDspWrite, kDspReadStatus};
  for (std::size_t i = 0; i < 4; ++i) {
    claims_[i] = ClaimIfFree(bus, static_cast<std::uint16_t>(base + offsets[i]), this);
  }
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
        speaker_on_ = false;  // a reset leaves the speaker off until D1h
        NoteLevel(time);
        answer_at_ = time + kDspResetAnswerClocks;
      }
      return;
    }
    case kDspWrite:
      if (reset_high_) return;
      busy_until_ = time + kDspWriteBusyClocks;
      Command(value, time);
      return;
    default:
      return;
  }
}

void BlasterDsp::Command(std::uint8_t value, std::uint64_t time) {
  if (arguments_left_ > 0) {
    --arguments_left_;
    switch (command_) {
      case 0x10:
        dac_byte_ = value;
        if (speaker_on_) NoteLevel(time);
        break;
      case 0xE0:
        Answer(static_cast<std::uint8_t>(~value));
        break;
      case 0xE4:
        test_register_ = value;
        break;
      default:
        break;  // time constants, lengths, rates: direct mode has no use for them
    }
    return;
  }
  command_ = value;
  arguments_left_ = ArgumentBytes(value);
  switch (value) {
    case 0xD1:
      speaker_on_ = true;
      NoteLevel(time);
      break;
    case 0xD3:
      speaker_on_ = false;
      NoteLevel(time);
      break;
    case 0xD8:  // speaker status
      Answer(speaker_on_ ? 0xFF : 0x00);
      break;
    case 0xE1:  // version 2.01
      Answer(0x02);
      Answer(0x01);
      break;
    case 0xE8:
      Answer(test_register_);
      break;
    case 0x20:  // direct input: nothing is connected, so silence
      Answer(0x80);
      break;
    default:
      break;
  }
}

SoundHardware::SoundHardware(Machine& machine) : machine_(machine), speaker_(std::make_unique<LevelTrack>(0.0f)) {
  const MachineSettings& settings = machine.Settings();
  // The card first: a DAC listed on one of its ports does not take the DSP's ports away.
  if (settings.blaster) blaster_ = std::make_unique<BlasterDsp>(machine.bus(), *settings.blaster);
  char name[32];
  for (std::uint16_t base : settings.lpt) {
    if (base == 0 || machine.bus().Claimed(base)) continue;
    std::snprintf(name, sizeof name, "covox %X", base);
    dacs_.push_back(Dac{name, base, std::make_unique<PortDac>(machine.bus(), base, true)});
  }
  for (std::uint16_t port : settings.dac) {
    if (machine.bus().Claimed(port)) continue;
    std::snprintf(name, sizeof name, "dac %X", port);
    dacs_.push_back(Dac{name, port, std::make_unique<PortDac>(machine.bus(), port, false)});
  }
  std::lock_guard lock(machine.bus().Lock());
  LevelTrack* cone = speaker_.get();
  machine.pit().SetSpeakerListener([cone](std::uint64_t time, bool high) { cone->Change(time, high ? 1.0f : 0.0f); });
}

SoundHardware::~SoundHardware() {
  std::lock_guard lock(machine_.bus().Lock());
  machine_.pit().SetSpeakerListener(nullptr);
}

std::vector<SoundHardware::Output> SoundHardware::Outputs() {
  std::vector<Output> outputs;
  outputs.push_back(Output{"speaker", OutputKind::kSpeaker, speaker_.get()});
  for (Dac& dac : dacs_) outputs.push_back(Output{dac.name, OutputKind::kDac, &dac.device->track()});
  if (blaster_) {
    char name[32];
    std::snprintf(name, sizeof name, "blaster %X", *machine_.Settings().blaster);
    outputs.push_back(Output{name, OutputKind::kDac, &blaster_->track()});
  }
  return outputs;
}

LevelTrack* SoundHardware::DacAt(std::uint16_t port) {
  for (Dac& dac : dacs_) {
    if (dac.port == port) return &dac.device->track();
  }
  return nullptr;
}

}  // namespace pc
