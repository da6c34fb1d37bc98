#pragma once
// The emulated sound devices put together: the PC speaker cone, a COVOX on every printer port,
// the DAC cards, and the Sound Blaster's DSP in direct mode. Each keeps its output level over
// time in a LevelTrack that the sound renderer mixes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/blaster_dsp.h"
#include "platform/machine/level_track.h"
#include "platform/machine/port_dac.h"
#include "platform/machine/sound_renderer.h"

namespace pc {

class Machine;

// Builds every sound device the machine settings list and claims their ports; the speaker
// cone listens to the PIT. Construct after the machine, destroy before it.
class SoundHardware {
 public:
  struct Output {
    std::string name;  // "speaker", "covox 378", "dac 300", "blaster 220"
    OutputKind kind;
    LevelTrack* track;
  };

  explicit SoundHardware(Machine& machine);
  ~SoundHardware();
  SoundHardware(const SoundHardware&) = delete;
  SoundHardware& operator=(const SoundHardware&) = delete;

  // Every device output, the speaker first. The tracks live as long as this object.
  std::vector<Output> Outputs();

  LevelTrack& speaker() { return *speaker_; }
  // The DAC at `port` (a printer port base or a DAC card), or nullptr.
  LevelTrack* DacAt(std::uint16_t port);
  BlasterDsp* blaster() { return blaster_.get(); }

 private:
  struct Dac {
    std::string name;
    std::uint16_t port;
    std::unique_ptr<PortDac> device;
  };

  Machine& machine_;
  std::unique_ptr<LevelTrack> speaker_;  // guarded by the bus lock, like every track
  std::vector<Dac> dacs_;
  std::unique_ptr<BlasterDsp> blaster_;
};

}  // namespace pc
