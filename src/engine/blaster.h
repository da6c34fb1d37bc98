#pragma once
// Sound Blaster access: finds the DSP at one of the usual base ports, prepares it for direct
// DAC output and turns its speaker on. Every wait on the card is bounded, so a card that does
// not answer never stalls the program.
#include <cstdint>

#include "engine/transport.h"

namespace pc {
class Machine;
}

namespace vox {

class Blaster {
 public:
  static constexpr std::uint16_t kDefaultBase = 0x220;
  static constexpr std::uint16_t kFirstProbe = 0x210;
  static constexpr std::uint16_t kProbeEnd = 0x270;  // 270h and above are never tried
  static constexpr std::uint8_t kDspReady = 0xAA;
  static constexpr int kDetectReads = 101;
  static constexpr int kResetAnswerReads = 100;
  static constexpr int kStatusReads = 255;
  static constexpr std::uint32_t kSettleMs = 3;

  explicit Blaster(pc::Machine& machine);
  Blaster(const Blaster&) = delete;
  Blaster& operator=(const Blaster&) = delete;

  // The module initialiser, run before SoundEngineInit: the default base port.
  void Init();

  void SetBlasterBase(std::uint16_t base);
  void DetectBlaster();
  void InitBlasterDsp();
  void WaitBlasterWrite();  // until the write buffer is free, at most 255 reads
  void WaitBlasterRead();   // until a byte waits, at most 255 reads

  // Read by the other modules (the tick writes to WritePort); written only here.
  TickShared<std::uint16_t> BlasterBase{kDefaultBase};
  TickShared<bool> BlasterDetected{false};
  TickShared<std::uint16_t> ResetPort{kDefaultBase + 0x06};
  TickShared<std::uint16_t> ReadDataPort{kDefaultBase + 0x0A};
  TickShared<std::uint16_t> WritePort{kDefaultBase + 0x0C};       // bit 7 of a read: busy
  TickShared<std::uint16_t> ReadStatusPort{kDefaultBase + 0x0E};  // bit 7 of a read: a byte waits

 private:
  void ResetPulse();

  pc::Machine& machine_;
};

}  // namespace vox
