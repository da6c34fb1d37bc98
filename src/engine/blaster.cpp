/*
 * Finds a Sound Blaster by resetting the DSP at one base address after another until its ready
 * byte comes back, then prepares it for direct output. Every port is derived from the base, so
 * each probe moves the whole set through SetBlasterBase. All waits are bounded, so an absent card
 * cannot hang the program.
 */
#include "engine/blaster.h"

#include "platform/machine/machine.h"

namespace vox {

namespace {
constexpr std::uint8_t kDspDirectOutput = 0x10;  // the next byte goes straight to the DAC
constexpr std::uint8_t kDspMidLevel = 0x7F;
constexpr std::uint8_t kDspSpeakerOn = 0xD1;
constexpr std::uint8_t kBusyBit = 0x80;
}  // namespace

Blaster::Blaster(pc::Machine& machine) : machine_(machine) {}

void Blaster::Init() { SetBlasterBase(kDefaultBase); }

// With base 0x220 the ports become 0x226, 0x22A, 0x22C and 0x22E. Change the base only here, or
// the ports no longer match it.
void Blaster::SetBlasterBase(std::uint16_t base) {
  BlasterBase = base;
  ResetPort = static_cast<std::uint16_t>(base + 0x06);
  ReadDataPort = static_cast<std::uint16_t>(base + 0x0A);
  WritePort = static_cast<std::uint16_t>(base + 0x0C);
  ReadStatusPort = static_cast<std::uint16_t>(base + 0x0E);
}

void Blaster::ResetPulse() {
  machine_.Out(ResetPort, 0x01);
  machine_.Delay(kSettleMs);
  machine_.Out(ResetPort, 0x00);  // the DSP answers only once the line is low again
}

void Blaster::DetectBlaster() {
  BlasterDetected = false;
  SetBlasterBase(kFirstProbe);
  for (;;) {
    ResetPulse();
    bool answered = false;
    for (int i = 0; i < kDetectReads && !answered; ++i) answered = machine_.In(ReadDataPort) == kDspReady;
    if (answered) break;
    SetBlasterBase(static_cast<std::uint16_t>(BlasterBase + 0x10));
    if (BlasterBase >= kProbeEnd) break;
  }
  // Reaching the end value means nothing answered. The test is for equality, so kProbeEnd must lie
  // a whole number of 0x10 steps above the first probe.
  if (BlasterBase == kProbeEnd) {
    SetBlasterBase(kDefaultBase);
    return;
  }
  BlasterDetected = true;
  InitBlasterDsp();
}

void Blaster::InitBlasterDsp() {
  machine_.Delay(kSettleMs);
  ResetPulse();
  machine_.Delay(kSettleMs);
  WaitBlasterRead();
  for (int i = 0; i < kResetAnswerReads; ++i) {
    if (machine_.In(ReadDataPort) == kDspReady) break;
  }
  // Each step goes on when its wait runs out: a card that does not answer still gets them.
  for (std::uint8_t byte : {kDspDirectOutput, kDspMidLevel, kDspSpeakerOn}) {
    WaitBlasterWrite();
    machine_.Delay(kSettleMs);
    machine_.Out(WritePort, byte);
  }
}

void Blaster::WaitBlasterWrite() {
  for (int i = 0; i < kStatusReads; ++i) {
    if (!(machine_.In(WritePort) & kBusyBit)) return;
  }
}

void Blaster::WaitBlasterRead() {
  for (int i = 0; i < kStatusReads; ++i) {
    // Here the set bit means that data is waiting, the reverse of its meaning on the write port.
    if (machine_.In(ReadStatusPort) & kBusyBit) return;
  }
}

}  // namespace vox
