/*
 * Builds the sound devices from the machine settings and lists their level tracks for mixing.
 * Construction order settles contested ports: the Blaster comes first, then printer ports, then
 * DAC cards, and a list entry whose port is already claimed gets no device. The PIT borrows the
 * speaker track until destruction.
 */
#include "platform/machine/sound_hardware.h"

#include <cstdio>
#include <mutex>

#include "platform/machine/machine.h"

namespace pc {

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
    // A port in both lists, say 378h, was claimed by the loop above and stays a covox.
    if (machine.bus().Claimed(port)) continue;
    std::snprintf(name, sizeof name, "dac %X", port);
    dacs_.push_back(Dac{name, port, std::make_unique<PortDac>(machine.bus(), port, false)});
  }
  std::lock_guard lock(machine.bus().Lock());
  machine.pit().SetSpeakerTrack(speaker_.get());
}

SoundHardware::~SoundHardware() {
  // The members are freed after this body, so the PIT has to drop its pointer first.
  std::lock_guard lock(machine_.bus().Lock());
  machine_.pit().SetSpeakerTrack(nullptr);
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

// Searches only the DACs that were built, so a port skipped at construction gives nullptr.
LevelTrack* SoundHardware::DacAt(std::uint16_t port) {
  for (Dac& dac : dacs_) {
    if (dac.port == port) return &dac.device->track();
  }
  return nullptr;
}

}  // namespace pc
