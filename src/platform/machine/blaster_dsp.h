#pragma once
// The Sound Blaster's digital sound processor as direct-mode playback uses it: reset and its
// AAh answer, the write buffer's busy bit, direct output (one byte to the DAC), the speaker
// switch, the identification and test commands, and the argument bytes of the other common
// commands, which are taken and ignored.
#include <array>
#include <cstddef>
#include <cstdint>

#include "platform/machine/level_track.h"
#include "platform/machine/pit.h"  // kNever
#include "platform/machine/port_bus.h"

namespace pc {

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

// The command bytes the DSP knows, written to kDspWrite. The DMA ones only have their argument
// bytes taken: this machine has no DMA controller.
enum class DspCommand : std::uint8_t {
  kDirectOutput = 0x10,        // the next byte goes straight to the DAC
  kDmaOutput = 0x14,           // 8-bit single-cycle DMA output; length
  kDmaAdpcm2Output = 0x16,     // 2-bit ADPCM DMA output; length
  kDmaAdpcm2RefOutput = 0x17,  // the same with a reference byte; length
  kDirectInput = 0x20,         // one byte from the ADC
  kDmaInput = 0x24,            // 8-bit DMA input; length
  kMidiOutput = 0x38,          // the next byte to the MIDI port
  kTimeConstant = 0x40,        // transfer time constant
  kOutputRate = 0x41,          // output sample rate; two bytes
  kInputRate = 0x42,           // input sample rate; two bytes
  kBlockSize = 0x48,           // DMA block size; two bytes
  kDmaAdpcm4Output = 0x74,     // 4-bit ADPCM DMA output; length
  kDmaAdpcm4RefOutput = 0x75,
  kDmaAdpcm3Output = 0x76,  // 2.6-bit ADPCM DMA output; length
  kDmaAdpcm3RefOutput = 0x77,
  kSilence = 0x80,          // silence of a length
  kGenericDmaFirst = 0xB0,  // B0h-CFh: 16-bit and 8-bit DMA; mode, length
  kGenericDmaLast = 0xCF,
  kSpeakerOn = 0xD1,
  kSpeakerOff = 0xD3,
  kSpeakerStatus = 0xD8,  // answers FFh when the speaker is on
  kIdentify = 0xE0,       // answers the next byte inverted
  kVersion = 0xE1,        // answers major, then minor
  kTestWrite = 0xE4,      // the next byte to the test register
  kTestRead = 0xE8,       // answers the test register
};

// Called with the bus lock held.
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
  void Argument(std::uint8_t value, std::uint64_t time);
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

}  // namespace pc
