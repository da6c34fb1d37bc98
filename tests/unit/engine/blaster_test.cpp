// Sound Blaster detection over the six base ports, the DSP initialisation, the bounded waits,
// and the emulated DSP that answers them.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "unit/engine/engine_rig.h"

namespace {

using engine_test::EngineRig;
using engine_test::PortRecorder;

// Exercises three layers of the Sound Blaster support: the engine's detection and byte output, the
// emulated DSP behind the ports, and the set of sound devices built from a machine line. The
// detection tests build the rig with init off, put recorders on the ports and only then call Init,
// because the probes run there. The DspModelTest cases leave the engine out and send port accesses
// with explicit clock times, so the timing of the answers can be pinned to a single clock. The
// hardware tests then compare device names, read-back values and recorded level changes.
TEST(BlasterDetectionTest, ProbesFrom210hUpwardsAndSettlesOnTheFirstThatAnswers) {
  struct Case {
    std::string machine;
    std::uint16_t base;
    bool detected;
  };
  const Case cases[] = {
      {"blaster=220", 0x220, true},   // the second probe
      {"blaster=260", 0x260, true},   // the sixth
      {"blaster=280", 0x220, false},  // never tried
      {"blaster=none", 0x220, false},
  };
  for (const Case& c : cases) {
    EngineRig rig(c.machine, false);
    // Reset ports of the bases without a card, to count the reset pulses.
    std::vector<std::unique_ptr<PortRecorder>> resets;
    // Each base has its reset port at base + 6, so the recorders go on 216h to 266h. The port the
    // emulated card has already claimed is left out. A card at 280h claims none of these, which
    // leaves all six to the recorders.
    for (std::uint16_t base = 0x210; base <= 0x260; base += 0x10) {
      if (rig.machine().bus().Claimed(static_cast<std::uint16_t>(base + 6))) continue;
      // A recorder registers its own address with the bus, so it is held by pointer and stays put
      // when the vector grows.
      resets.push_back(std::make_unique<PortRecorder>(rig.machine().bus(), static_cast<std::uint16_t>(base + 6), 1));
    }
    rig.Init();
    EXPECT_EQ(rig.blaster.BlasterBase, c.base) << c.machine;
    EXPECT_EQ(rig.blaster.BlasterDetected, c.detected) << c.machine;
    EXPECT_EQ(rig.blaster.WritePort, c.base + 0x0C) << c.machine;
    for (const auto& recorder : resets) {
      const std::uint16_t port = recorder->accesses.empty() ? 0 : recorder->accesses[0].port;
      // With no card found, each base must have been pulsed. With a card at 260h, the bases 210h
      // to 250h are pulsed and the search ends there.
      const bool probed = !c.detected || (port != 0 && port < c.base);
      if (probed) {
        EXPECT_EQ(recorder->Writes(port), (std::vector<std::uint8_t>{0x01, 0x00}))
            << c.machine << " at " << std::hex << port;
      } else {
        EXPECT_TRUE(recorder->accesses.empty()) << c.machine;
      }
    }
    if (!c.detected) {
      EXPECT_EQ(resets.size(), 6u);  // six reset pulses, one per base
    }
    if (c.detected) {
      // InitBlasterDsp: direct output at 7Fh and the speaker on.
      ASSERT_NE(rig.sound.blaster(), nullptr);
      EXPECT_TRUE(rig.sound.blaster()->SpeakerOn());
      EXPECT_EQ(rig.sound.blaster()->DacByte(), 0x7F);
      // 7Fh is one below the midpoint 80h, which makes the level -1/128. A float holds that
      // exactly, so plain equality works here.
      EXPECT_EQ(rig.sound.blaster()->track().level(), (0x7F - 128) / 128.0f);
    }
    EXPECT_TRUE(rig.pc.host.lines.empty()) << c.machine;
  }
}

// A DSP that answers the reset but whose write buffer never empties.
class StuckDsp : public PortRecorder {
 public:
  // Nine ports from 226h cover the reset port, the data port 22Ah, the write port 22Ch and the
  // status port 22Eh.
  explicit StuckDsp(pc::PortBus& bus) : PortRecorder(bus, 0x226, 9) {}
  // AAh on the data port passes for the reset answer. FFh elsewhere has bit 7 set, which means
  // busy on the write port but data waiting on the status port.
  std::uint8_t AnswerFor(std::uint16_t port) override { return port == 0x22A ? 0xAA : 0xFF; }
};

TEST(BlasterDetectionTest, WaitsOnADspThatNeverAnswersAreBoundedAndTheCommandsGoOutAnyway) {
  EngineRig rig("blaster=none", false);
  StuckDsp dsp(rig.machine().bus());
  rig.Init();
  EXPECT_TRUE(rig.blaster.BlasterDetected);
  EXPECT_EQ(rig.blaster.BlasterBase, 0x220);
  EXPECT_EQ(dsp.Writes(0x22C), (std::vector<std::uint8_t>{0x10, 0x7F, 0xD1}));
  // Each of the three bytes is preceded by up to 255 polls of the write port, 765 in total, and is
  // sent even though the buffer never came free.
  EXPECT_EQ(dsp.Reads(0x22C), 3 * 255);  // three write waits that run out

  dsp.accesses.clear();
  rig.blaster.WaitBlasterRead();  // status FFh: a byte waits at once
  EXPECT_EQ(dsp.Reads(0x22E), 1);
}

TEST(BlasterDetectionTest, TheOutputRoutineDropsTheByteWhenTheWriteBufferStaysBusy) {
  EngineRig rig("blaster=none", false);
  StuckDsp dsp(rig.machine().bus());
  rig.Init();
  rig.LaySample(EngineRig::Ramp(1000));
  rig.playback.StartPlayback(EngineRig::kSampleStart, 1000, 11025, vox::kDeviceBlaster);
  dsp.accesses.clear();
  rig.Tick();
  // The handler runs on each timer tick and cannot wait for long. After 47 busy polls it gives up
  // on the sample byte.
  EXPECT_EQ(dsp.Writes(0x22C), std::vector<std::uint8_t>{0x10});  // the command, then nothing
  EXPECT_EQ(dsp.Reads(0x22C), 47);
  // The interrupt has to be acknowledged on this path too, or the controller would hold back the
  // next IRQ 0.
  EXPECT_EQ(rig.machine().pic().InService(), 0);
}

class DspModelTest : public ::testing::Test {
 protected:
  // Init stays uncalled, so the DSP is still in its power-on state with the speaker off when a
  // test begins.
  DspModelTest() : rig_("blaster=220", false) {}
  std::uint8_t In(std::uint16_t offset, std::uint64_t time) {
    return rig_.machine().bus().In(static_cast<std::uint16_t>(0x220 + offset), time);
  }
  void Out(std::uint16_t offset, std::uint8_t value, std::uint64_t time) {
    rig_.machine().bus().Out(static_cast<std::uint16_t>(0x220 + offset), value, time);
  }
  pc::BlasterDsp& dsp() { return *rig_.sound.blaster(); }
  EngineRig rig_;
};

TEST_F(DspModelTest, AnswersAAhOnceAbout20MicrosecondsAfterTheResetLineFalls) {
  Out(pc::kDspReset, 0x01, 1000);
  EXPECT_EQ(In(pc::kDspReadStatus, 1005) & 0x80, 0);
  Out(pc::kDspReset, 0x00, 1010);
  // The delay counts from the falling write at 1010, not from the rising one at 1000.
  const std::uint64_t ready = 1010 + pc::kDspResetAnswerClocks;
  EXPECT_EQ(In(pc::kDspReadStatus, ready - 1) & 0x80, 0);
  EXPECT_NE(In(pc::kDspReadData, ready - 1), 0xAA);
  EXPECT_EQ(In(pc::kDspReadStatus, ready) & 0x80, 0x80);
  EXPECT_EQ(In(pc::kDspReadData, ready), 0xAA);
  // Reading the data port took the byte out, so the status bit drops again.
  EXPECT_EQ(In(pc::kDspReadStatus, ready + 1) & 0x80, 0);
  EXPECT_NE(In(pc::kDspReadData, ready + 1), 0xAA);
  // A low write alone is no reset pulse.
  Out(pc::kDspReset, 0x00, 2000);
  // 1000 clocks are about 838 microseconds, far longer than an answer to a real pulse would take.
  EXPECT_EQ(In(pc::kDspReadStatus, 3000) & 0x80, 0);
}

TEST_F(DspModelTest, TheWriteBufferIsBusyBrieflyAfterEachWrite) {
  Out(pc::kDspWrite, 0xD1, 5000);
  for (std::uint64_t t = 5000; t < 5000 + pc::kDspWriteBusyClocks; ++t)
    EXPECT_EQ(In(pc::kDspWrite, t) & 0x80, 0x80) << t;
  EXPECT_EQ(In(pc::kDspWrite, 5000 + pc::kDspWriteBusyClocks) & 0x80, 0);
  // Well inside the 47 polls of the output routine, with one clock per access.
  EXPECT_LT(pc::kDspWriteBusyClocks, 47u);
}

TEST_F(DspModelTest, DirectOutputReachesTheTrackOnlyWhileTheSpeakerIsOn) {
  Out(pc::kDspWrite, 0x10, 100);
  Out(pc::kDspWrite, 0xFF, 120);  // speaker still off after power-on
  EXPECT_EQ(dsp().track().level(), 0.0f);
  // The DAC takes the byte even while muted. Switching the speaker on at 140 then brings it out
  // without a new write.
  EXPECT_EQ(dsp().DacByte(), 0xFF);
  Out(pc::kDspWrite, 0xD1, 140);
  EXPECT_EQ(dsp().track().level(), 127 / 128.0f);
  Out(pc::kDspWrite, 0x10, 160);
  Out(pc::kDspWrite, 0x00, 180);
  EXPECT_EQ(dsp().track().level(), -1.0f);
  Out(pc::kDspWrite, 0xD3, 200);
  EXPECT_EQ(dsp().track().level(), 0.0f);
  const auto changes = dsp().track().pending();
  // The muted write at 120 leaves no entry, and neither do the 10h command bytes, since they
  // change no level.
  ASSERT_EQ(changes.size(), 3u);
  EXPECT_EQ(changes[0], (pc::LevelChange{140, 127 / 128.0f}));
  EXPECT_EQ(changes[1], (pc::LevelChange{180, -1.0f}));
  EXPECT_EQ(changes[2], (pc::LevelChange{200, 0.0f}));
}

TEST_F(DspModelTest, OtherCommandsTakeTheirArgumentBytes) {
  Out(pc::kDspWrite, 0xD1, 10);
  Out(pc::kDspWrite, 0x40, 20);  // time constant: 10h is its argument, not a command
  Out(pc::kDspWrite, 0x10, 30);
  Out(pc::kDspWrite, 0x48, 40);  // block size: two bytes
  Out(pc::kDspWrite, 0x10, 50);
  Out(pc::kDspWrite, 0x10, 60);
  // Had the 10h at 30 been taken as direct output, the next byte, 48h, would now be in the DAC
  // instead of the midpoint.
  EXPECT_EQ(dsp().DacByte(), 0x80);
  Out(pc::kDspWrite, 0x10, 70);  // a command again
  Out(pc::kDspWrite, 0x33, 80);
  EXPECT_EQ(dsp().DacByte(), 0x33);
  Out(pc::kDspWrite, 0xE1, 100);  // version
  EXPECT_EQ(In(pc::kDspReadData, 200), 0x02);
  EXPECT_EQ(In(pc::kDspReadData, 201), 0x01);
  Out(pc::kDspWrite, 0xE0, 300);  // identification: the byte inverted
  Out(pc::kDspWrite, 0x5A, 310);
  EXPECT_EQ(In(pc::kDspReadData, 320), 0xA5);
}

TEST(SoundHardwareTest, EachListedDeviceIsAnOutputOnItsPorts) {
  struct Case {
    std::string machine;
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"", {"speaker", "covox 378", "dac 300", "blaster 220"}},
      {"lpt=378,278 dac=none blaster=none", {"speaker", "covox 378", "covox 278"}},
      {"lpt=none dac=300,330 blaster=240", {"speaker", "dac 300", "dac 330", "blaster 240"}},
      {"lpt=378 dac=378,22C blaster=220", {"speaker", "covox 378", "blaster 220"}},  // taken ports
  };
  for (const Case& c : cases) {
    EngineRig rig(c.machine, false);
    std::vector<std::string> names;
    for (const pc::SoundHardware::Output& output : rig.sound.Outputs()) {
      names.push_back(output.name);
      // The Sound Blaster counts as a DAC as well; only the speaker has a kind of its own.
      EXPECT_EQ(output.kind, output.name == "speaker" ? pc::OutputKind::kSpeaker : pc::OutputKind::kDac);
      EXPECT_NE(output.track, nullptr);
    }
    EXPECT_EQ(names, c.names) << c.machine;
  }
}

TEST(SoundHardwareTest, ADacsLevelFollowsTheByteAndACovoxLatchReadsBack) {
  EngineRig rig("", false);
  pc::PortBus& bus = rig.machine().bus();
  const pc::LevelTrack& covox = *rig.sound.DacAt(0x378);
  const pc::LevelTrack& card = *rig.sound.DacAt(0x300);
  EXPECT_EQ(covox.level(), 0.0f);  // silent at power-on
  bus.Out(0x378, 0x00, 10);
  bus.Out(0x378, 0xFF, 20);
  bus.Out(0x378, 0xC0, 30);
  bus.Out(0x300, 0x40, 40);
  EXPECT_EQ(bus.In(0x378, 50), 0xC0);
  EXPECT_EQ(bus.In(0x300, 50), 0xFF);
  EXPECT_EQ(EngineRig::DacBytes(covox),
            (std::vector<std::pair<std::uint64_t, int>>{{10, 0x00}, {20, 0xFF}, {30, 0xC0}}));
  // 40h is 64, and (64 - 128) / 128 gives -0.5.
  EXPECT_EQ(card.level(), -0.5f);
}

TEST(SoundHardwareTest, TheSpeakerConeFollowsChannel2WhileBit1OfPort61hIsSet) {
  EngineRig rig("blaster=none", false);
  pc::PortBus& bus = rig.machine().bus();
  // B6h selects channel 2, low byte then high byte, square wave mode, so the count 100 needs the
  // two writes that follow.
  bus.Out(pc::kPitCommand, 0xB6, 100);
  bus.Out(pc::kPitChannel2, 100, 101);
  bus.Out(pc::kPitChannel2, 0, 102);
  bus.Out(pc::kSystemControl, 0x03, 200);  // gate and speaker on: a square wave of 100 clocks
  rig.machine().AdvanceTo(500);
  bus.Out(pc::kSystemControl, 0x00, 500);
  rig.machine().AdvanceTo(1000);
  const auto changes = rig.sound.speaker().pending();
  // Each half wave lasts 50 clocks, giving edges at 200, 250, 300, 350, 400 and 450. The cone is
  // already low when the speaker goes off at 500, so that adds no change.
  ASSERT_EQ(changes.size(), 6u);  // high at 500 would be next, but the speaker is off by then
  EXPECT_EQ(changes[0], (pc::LevelChange{200, 1.0f}));
  EXPECT_EQ(changes[1], (pc::LevelChange{250, 0.0f}));
  EXPECT_EQ(changes[2], (pc::LevelChange{300, 1.0f}));
  EXPECT_EQ(changes.back(), (pc::LevelChange{450, 0.0f}));
}

}  // namespace
