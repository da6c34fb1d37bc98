#pragma once
// The emulated sound devices: the PC speaker cone, a COVOX on every printer port, the DAC
// cards, and the Sound Blaster's DSP in direct mode. Each keeps its output level over time in a
// LevelTrack that the renderer mixes.
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/level_track.h"
#include "platform/machine/port_bus.h"
#include "platform/machine/renderer.h"

namespace pc {

class Machine;

// DSP port offsets from the Sound Blaster's base.
inline constexpr std::uint16_t kDspReset = 0x06;
inline constexpr std::uint16_t kDspReadData = 0x0A;
inline constexpr std::uint16_t kDspWrite = 0x0C;       // commands and data; bit 7 of a read: busy
inline constexpr std::uint16_t kDspReadStatus = 0x0E;  // bit 7: a byte waits at kDspReadData
inline constexpr std::uint8_t kDspResetAnswer = 0xAA;

// The DSP answers a reset this long after the reset line falls (about 20 us).
inline constexpr std::uint64_t kDspResetAnswerClocks = 24;
// After each write to the write port its busy bit stays set this long (8 clocks, 6.7 us): with
// one PIT clock per port access a status poll gets through on its 8th read.
inline constexpr std::uint64_t kDspWriteBusyClocks = 8;

// An 8-bit DAC on one port: the COVOX on a printer port's data register, or a DAC card.
// Called with the bus lock held.
class PortDac : public PortDevice {
 public:
  PortDac(PortBus& bus, std::uint16_t port, bool readable);
  std::uint8_t In(std::uint16_t port, std::uint64_t time) override;
  void Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) override;
  LevelTrack& track() { return track_; }

 private:
  bool readable_;              // a printer port's data latch reads back; a DAC card's port reads FFh
  std::uint8_t latch_ = 0x80;  // starts silent, so power-on makes no click
  LevelTrack track_;
  PortClaim claim_;
};

// The Sound Blaster's digital sound processor as direct-mode playback uses it: reset and its
// AAh answer, the write buffer's busy bit, command 10h (one byte to the DAC), the speaker
// switch D1h/D3h, and the argument bytes of the other common commands, which are taken and
// ignored. Called with the bus lock held.
class BlasterDsp : public PortDevice {
 public:
  BlasterDsp(PortBus& bus, std::uint16_t base);
  std::uint8_t In(std::uint16_t port, std::uint64_t time) override;
  void Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) override;
  LevelTrack& track() { return track_; }
  bool SpeakerOn() const { return speaker_on_; }
  std::uint8_t DacByte() const { return dac_byte_; }

 private:
  void Command(std::uint8_t value, std::uint64_t time);
  void Answer(std::uint8_t value);
  void Catch(std::uint64_t time);  // the reset answer, once its time has come
  void NoteLevel(std::uint64_t time);

  std::uint16_t base_;
  bool reset_high_ = false;
  std::uint64_t answer_at_;                // time of the pending reset answer, or kNever
  std::array<std::uint8_t, 4> answers_{};  // bytes waiting at the read data port
  std::size_t answer_count_ = 0;
  std::uint64_t busy_until_ = 0;
  std::uint8_t command_ = 0;  // the command whose argument bytes are awaited
  int arguments_left_ = 0;
  std::uint8_t test_register_ = 0;
  bool speaker_on_ = false;
  std::uint8_t dac_byte_ = 0x80;
  LevelTrack track_;
  std::array<PortClaim, 4> claims_;
};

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
