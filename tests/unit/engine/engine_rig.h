#pragma once
// A fresh emulated PC (on the fast clock unless asked otherwise) with its sound devices and the four engine modules,
// initialised in the program's order, plus helpers to lay a sample in memory, deliver timer
// ticks one at a time and watch what the tick hands to the output routine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/blaster.h"
#include "engine/playback.h"
#include "engine/timer_pump.h"
#include "engine/transport.h"
#include "platform/machine/machine.h"
#include "platform/machine/sound_hardware.h"
#include "unit/machine/machine_fixture.h"

namespace engine_test {

// A port device that answers fixed values and records what it sees.
class PortRecorder : public pc::PortDevice {
 public:
  struct Access {
    std::uint16_t port;
    bool write;
    std::uint8_t value;
    std::uint64_t time;
  };
  PortRecorder(pc::PortBus& bus, std::uint16_t first, std::uint32_t count, std::uint8_t answer = 0xFF)
      : answer_(answer), claim_(bus.Claim(first, count, this)) {}
  std::uint8_t In(std::uint16_t port, std::uint64_t time) override {
    const std::uint8_t value = AnswerFor(port);
    accesses.push_back({port, false, value, time});
    return value;
  }
  void Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) override {
    accesses.push_back({port, true, value, time});
  }
  virtual std::uint8_t AnswerFor(std::uint16_t) { return answer_; }
  std::vector<std::uint8_t> Writes(std::uint16_t port) const {
    std::vector<std::uint8_t> values;
    for (const Access& a : accesses) {
      if (a.write && a.port == port) values.push_back(a.value);
    }
    return values;
  }
  int Reads(std::uint16_t port) const {
    int n = 0;
    for (const Access& a : accesses) n += !a.write && a.port == port;
    return n;
  }

  std::vector<Access> accesses;

 private:
  std::uint8_t answer_;
  pc::PortClaim claim_;
};

struct EngineRig {
  static constexpr pc::FarAddress kSampleStart{0x10000, 0};  // the heap origin, above 1 MiB

  // `machine_text` is a VOXTANE_MACHINE line ("lpt=378,278 blaster=none"). With `init` false
  // the initialisers wait for Init(), so a test can put recorders on ports first.
  explicit EngineRig(std::string_view machine_text = {}, bool init = true, pc::ClockMode clock = pc::ClockMode::kFast)
      : pc(clock, machine_text),
        sound(pc.machine),
        transport(pc.machine),
        blaster(pc.machine),
        pump(pc.machine, transport, blaster),
        playback(pc.machine, transport, pump, blaster) {
    if (init) Init();
  }
  void Init() {
    blaster.Init();
    playback.SoundEngineInit();
  }

  pc::Machine& machine() { return pc.machine; }
  vox::TransportState& state() { return vox::WritableTransportState(transport); }

  // Lays `bytes` at kSampleStart (plus `offset`) and returns the start address.
  pc::FarAddress LaySample(const std::vector<std::uint8_t>& bytes, std::uint16_t offset = 0) {
    const pc::FarAddress start{kSampleStart.segment, offset};
    machine().memory().CopyIn(start.Linear(), bytes);
    return start;
  }
  static std::vector<std::uint8_t> Ramp(std::size_t length) {
    std::vector<std::uint8_t> bytes(length);
    for (std::size_t i = 0; i < length; ++i) bytes[i] = static_cast<std::uint8_t>(i);
    return bytes;
  }

  // Delivers exactly the next IRQ 0.
  void Tick() { machine().AdvanceTo(machine().pit().NextIrq0()); }
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) Tick();
  }

  // Replaces the output routine with one that records each byte and the position it came from.
  struct Played {
    std::uint8_t value;
    std::int32_t position;
  };
  void RecordOutput() { state().OutputRoutine = &recorder_routine; }
  void Record(std::uint8_t value) { played.push_back({value, transport.CurrentPosition()}); }
  std::vector<std::int32_t> PlayedPositions() const {
    std::vector<std::int32_t> positions;
    for (const Played& p : played) positions.push_back(p.position);
    return positions;
  }

  // The level changes a device recorded, as (time, byte) for a DAC.
  static std::vector<std::pair<std::uint64_t, int>> DacBytes(const pc::LevelTrack& track) {
    std::vector<std::pair<std::uint64_t, int>> bytes;
    for (const pc::LevelChange& c : track.pending())
      bytes.emplace_back(c.time_clocks, static_cast<int>(c.level * 128.0f + 128.0f));
    return bytes;
  }

  machine_test::TestPc pc;
  pc::SoundHardware sound;
  vox::Transport transport;
  vox::Blaster blaster;
  vox::TimerPump pump;
  vox::Playback playback;
  std::vector<Played> played;
  const vox::ByteRoutine recorder_routine = vox::MakeByteRoutine<&EngineRig::Record>(this, "Record");
};

}  // namespace engine_test
