// The port bus and the device models on it: interrupt controller, timer and port 61h.
#include <cstdint>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/machine/pic.h"
#include "platform/machine/pit.h"
#include "platform/machine/port_bus.h"

namespace {

// Remembers every access it gets and answers with the low byte of the port.
class Recorder : public pc::PortDevice {
 public:
  std::uint8_t In(std::uint16_t port, std::uint64_t time) override {
    accesses.push_back({port, 0, time});
    return static_cast<std::uint8_t>(port);
  }
  void Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) override {
    accesses.push_back({port, value, time});
  }
  struct Access {
    std::uint16_t port;
    std::uint8_t value;
    std::uint64_t time;
    bool operator==(const Access&) const = default;
  };
  std::vector<Access> accesses;
};

TEST(PortBusTest, UnclaimedPortsReadFFAndClaimsEndWithTheirHandle) {
  pc::PortBus bus;
  Recorder device;
  EXPECT_EQ(bus.In(0x300, 0), 0xFF);
  bus.Out(0x300, 1, 0);  // ignored
  {
    pc::PortClaim claim = bus.Claim(0x300, 2, &device);
    EXPECT_TRUE(bus.Claimed(0x301));
    EXPECT_FALSE(bus.Claimed(0x302));
    EXPECT_EQ(bus.In(0x301, 7), 0x01);
    bus.Out(0x300, 0x42, 9);
    EXPECT_THROW((void)bus.Claim(0x301, 1, &device), std::logic_error);
    EXPECT_THROW((void)bus.Claim(0xFFFF, 2, &device), std::logic_error);  // runs past the last port

    pc::PortClaim moved = std::move(claim);  // the claim travels with the handle
    EXPECT_TRUE(bus.Claimed(0x300));
  }
  EXPECT_FALSE(bus.Claimed(0x300));
  EXPECT_EQ(bus.In(0x300, 10), 0xFF);
  EXPECT_EQ(device.accesses, (std::vector<Recorder::Access>{{0x301, 0, 7}, {0x300, 0x42, 9}}));
  pc::PortClaim again = bus.Claim(0x300, 1, &device);  // free again
  EXPECT_TRUE(bus.Claimed(0x300));
}

TEST(PortBusTest, AStatusPortIsAnsweredByTheBusUntilItsClaimEnds) {
  pc::PortBus bus;
  Recorder device;
  std::uint64_t busy_until = 20;
  EXPECT_THROW((void)bus.SetStatusPort(0x30C, &busy_until, 0xFF, 0x7F), std::logic_error);  // nobody's port
  std::uint64_t other_until = 0;
  {
    pc::PortClaim claim = bus.Claim(0x30C, 2, &device);
    EXPECT_TRUE(bus.SetStatusPort(0x30C, &busy_until, 0xFF, 0x7F));
    EXPECT_FALSE(bus.SetStatusPort(0x30D, &other_until, 1, 2));  // one a bus
    EXPECT_EQ(bus.In(0x30C, 19), 0xFF);
    EXPECT_EQ(bus.InOneThread(0x30C, 20), 0x7F);
    busy_until = 30;  // the device's own time, read live
    EXPECT_EQ(bus.InOneThread(0x30C, 29), 0xFF);
    EXPECT_EQ(bus.In(0x30C, 30), 0x7F);
    EXPECT_EQ(bus.In(0x30D, 31), 0x0D);  // the other port still reaches the device
    bus.Out(0x30C, 0x10, 32);            // and so do writes
  }
  EXPECT_EQ(bus.In(0x30C, 33), 0xFF);  // unclaimed again: nothing answers
  pc::PortClaim again = bus.Claim(0x30C, 1, &device);
  EXPECT_EQ(bus.In(0x30C, 34), 0x0C);  // the device's own read, the status gone with the claim
  EXPECT_TRUE(bus.SetStatusPort(0x30C, &other_until, 1, 2));
  EXPECT_EQ(device.accesses, (std::vector<Recorder::Access>{{0x30D, 0, 31}, {0x30C, 0x10, 32}, {0x30C, 0, 34}}));
}

class PicTest : public ::testing::Test {
 protected:
  pc::PortBus bus;
  pc::Pic pic{bus};
};

TEST_F(PicTest, MaskRegisterAtPort21h) {
  EXPECT_EQ(bus.In(pc::kPicData, 0), 0xFC);  // timer and keyboard enabled, as the BIOS leaves it
  bus.Out(pc::kPicData, 0xFD, 0);
  EXPECT_EQ(pic.MaskRegister(), 0xFD);
  EXPECT_EQ(bus.In(pc::kPicData, 0), 0xFD);
}

TEST_F(PicTest, RequestsLatchOnceAndFollowPriorityMaskAndService) {
  pic.Request(0);
  pic.Request(0);  // a second rising edge before delivery collapses into the first
  pic.Request(1);
  EXPECT_EQ(pic.Requests(), 0x03);
  EXPECT_EQ(pic.Deliverable(), 0);
  pic.Acknowledge(0);
  EXPECT_EQ(pic.Requests(), 0x02);
  EXPECT_EQ(pic.InService(), 0x01);
  EXPECT_EQ(pic.Deliverable(), -1);  // IRQ 0 in service blocks IRQ 1
  pic.Request(0);
  EXPECT_EQ(pic.Deliverable(), -1);  // and itself

  bus.Out(pc::kPicCommand, pc::kPicEndOfInterrupt, 0);
  EXPECT_EQ(pic.InService(), 0x00);
  EXPECT_EQ(pic.Deliverable(), 0);  // the latched second request of IRQ 0 comes first

  bus.Out(pc::kPicData, 0xFF, 0);  // every line masked: requests wait
  EXPECT_EQ(pic.Deliverable(), -1);
  EXPECT_EQ(pic.Requests(), 0x03);
  bus.Out(pc::kPicData, 0x01, 0);  // only IRQ 0 masked
  EXPECT_EQ(pic.Deliverable(), 1);
}

TEST_F(PicTest, EndOfInterruptClearsTheHighestInService) {
  pic.Request(3);
  pic.Acknowledge(3);
  pic.Request(1);  // a higher line interrupts line 3's handler
  ASSERT_EQ(pic.Deliverable(), 1);
  pic.Acknowledge(1);
  EXPECT_EQ(pic.InService(), 0x0A);
  bus.Out(pc::kPicCommand, pc::kPicEndOfInterrupt, 0);  // non-specific: line 1
  EXPECT_EQ(pic.InService(), 0x08);
  pic.Request(1);
  pic.Acknowledge(1);
  bus.Out(pc::kPicCommand, 0x63, 0);  // specific end of interrupt for line 3
  EXPECT_EQ(pic.InService(), 0x02);
  bus.Out(pc::kPicCommand, 0x0A, 0);  // an OCW3 (read register select) changes nothing
  EXPECT_EQ(pic.InService(), 0x02);
}

TEST_F(PicTest, InitialisationWordsDoNotReachTheMask) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> words;  // ICW1 at 20h, then the words at 21h
  };
  const Case cases[] = {
      {"single, no ICW4", {0x12, 0x08}},
      {"single with ICW4 (XT)", {0x13, 0x08, 0x01}},
      {"cascade with ICW4 (AT master)", {0x11, 0x08, 0x04, 0x01}},
  };
  for (const Case& c : cases) {
    bus.Out(pc::kPicData, 0xB8, 0);
    bus.Out(pc::kPicCommand, c.words[0], 0);
    for (std::size_t i = 1; i < c.words.size(); ++i) bus.Out(pc::kPicData, c.words[i], 0);
    EXPECT_EQ(pic.MaskRegister(), 0xB8) << c.what;
    bus.Out(pc::kPicData, 0x5A, 0);  // the first word after the set-up is the mask
    EXPECT_EQ(pic.MaskRegister(), 0x5A) << c.what;
  }
}

// The timer on its own bus, with explicit access times in PIT clocks.
class PitTest : public ::testing::Test {
 protected:
  void Program(std::uint8_t command, const std::vector<std::uint8_t>& bytes, std::uint16_t port, std::uint64_t time) {
    bus.Out(pc::kPitCommand, command, time);
    for (std::uint8_t b : bytes) bus.Out(port, b, time);
  }
  std::vector<std::uint64_t> NextIrqs(int count) {
    std::vector<std::uint64_t> times;
    for (int i = 0; i < count; ++i) {
      times.push_back(pit.NextIrq0());
      pit.TakeIrq0();
    }
    return times;
  }
  pc::PortBus bus;
  pc::Pit pit{bus};
};

TEST_F(PitTest, Channel0RunsAtDivisor65536FromPowerOn) {
  EXPECT_EQ(pit.Channel0Period(), 65536u);
  EXPECT_EQ(NextIrqs(3), (std::vector<std::uint64_t>{65536, 131072, 196608}));
}

TEST_F(PitTest, Channel0DivisorsAndAccessModes) {
  struct Case {
    const char* what;
    std::uint8_t command;
    std::vector<std::uint8_t> bytes;
    std::uint32_t period;
  };
  const Case cases[] = {
      {"mode 2, low then high", 0x34, {0xA9, 0x04}, 1193},
      {"mode 3, low then high", 0x36, {0x4B, 0x00}, 75},
      {"divisor 0 counts 65536", 0x34, {0x00, 0x00}, 65536},
      {"low byte only", 0x14, {0x50}, 0x50},
      {"high byte only", 0x24, {0x02}, 0x200},
      {"mode 6 is mode 2", 0x3C, {0x10, 0x00}, 16},
  };
  std::uint64_t time = 1000;
  for (const Case& c : cases) {
    Program(c.command, c.bytes, pc::kPitChannel0, time);
    EXPECT_EQ(pit.Channel0Period(), c.period) << c.what;
    EXPECT_EQ(NextIrqs(2), (std::vector<std::uint64_t>{time + c.period, time + 2 * c.period})) << c.what;
    time += 1000000;
  }
}

TEST_F(PitTest, ControlWordStopsChannel0UntilTheCountIsComplete) {
  bus.Out(pc::kPitCommand, 0x34, 100);
  EXPECT_EQ(pit.NextIrq0(), pc::kNever);
  bus.Out(pc::kPitChannel0, 0xE8, 150);
  EXPECT_EQ(pit.NextIrq0(), pc::kNever);  // only half the count is there
  bus.Out(pc::kPitChannel0, 0x03, 200);
  EXPECT_EQ(pit.NextIrq0(), 1200u);
}

TEST_F(PitTest, NewCountWhileRunningTakesEffectAtTheNextReload) {
  Program(0x34, {0xE8, 0x03}, pc::kPitChannel0, 5000);  // 1000 clocks
  pit.TakeIrq0();                                       // the IRQ at 6000
  bus.Out(pc::kPitChannel0, 0x2C, 6500);                // 300, without a control word
  bus.Out(pc::kPitChannel0, 0x01, 6500);
  EXPECT_EQ(NextIrqs(3), (std::vector<std::uint64_t>{7000, 7300, 7600}));
}

TEST_F(PitTest, Channel0CountReadsBackLowThenHigh) {
  Program(0x34, {0xE8, 0x03}, pc::kPitChannel0, 0);  // 1000 clocks from time 0
  EXPECT_EQ(bus.In(pc::kPitChannel0, 250), 0xEE);    // 750 = 02EEh
  EXPECT_EQ(bus.In(pc::kPitChannel0, 250), 0x02);
  EXPECT_EQ(bus.In(pc::kPitChannel0, 1100), 0x84);  // 900 = 0384h, in the next period
  EXPECT_EQ(bus.In(pc::kPitChannel0, 1100), 0x03);
}

bool Out2(pc::PortBus& bus, std::uint64_t time) { return bus.In(pc::kSystemControl, time) & 0x20; }

TEST_F(PitTest, Channel2Mode0OutputLowForTheCount) {
  bus.Out(pc::kSystemControl, 0x01, 0);  // gate on, speaker off
  bus.Out(pc::kPitCommand, 0xB0, 10);    // channel 2, low then high, mode 0
  EXPECT_FALSE(Out2(bus, 20));           // mode 0 starts with its output low
  bus.Out(pc::kPitChannel2, 100, 30);
  bus.Out(pc::kPitChannel2, 0, 40);  // counting starts with the complete count
  EXPECT_FALSE(Out2(bus, 139));
  EXPECT_TRUE(Out2(bus, 140));
  EXPECT_TRUE(Out2(bus, 5000));  // and stays high at terminal count

  bus.Out(pc::kPitCommand, 0x90, 6000);  // low byte only: each byte restarts the pulse
  bus.Out(pc::kPitChannel2, 20, 6000);
  EXPECT_FALSE(Out2(bus, 6019));
  EXPECT_TRUE(Out2(bus, 6020));
  bus.Out(pc::kPitChannel2, 5, 7000);
  EXPECT_FALSE(Out2(bus, 7004));
  EXPECT_TRUE(Out2(bus, 7005));
}

TEST_F(PitTest, Channel2Mode3SquareWaveWhileGated) {
  Program(0xB6, {5, 0}, pc::kPitChannel2, 0);  // odd count: high 3 clocks, low 2
  EXPECT_TRUE(Out2(bus, 1));                   // gate low: output high
  bus.Out(pc::kSystemControl, 0x01, 100);      // a rising gate restarts the wave
  std::vector<bool> levels;
  for (std::uint64_t t = 100; t < 110; ++t) levels.push_back(Out2(bus, t));
  EXPECT_EQ(levels, (std::vector<bool>{true, true, true, false, false, true, true, true, false, false}));
  EXPECT_EQ(bus.In(pc::kSystemControl, 110) & 0x0F, 0x01);  // the written bits read back
}

TEST_F(PitTest, SpeakerTrackGetsEveryEdgeOfGateDataAndOutput) {
  pc::LevelTrack cone(0.0f);
  pit.SetSpeakerTrack(&cone);
  Program(0xB6, {100, 0}, pc::kPitChannel2, 0);
  bus.Out(pc::kSystemControl, 0x03, 1000);  // gate and speaker data on
  pit.Advance(1210);
  bus.Out(pc::kSystemControl, 0x01, 1220);  // speaker data off: the cone drops at once
  pit.Advance(2000);
  const std::vector<pc::LevelChange> edges(cone.pending().begin(), cone.pending().end());
  EXPECT_EQ(edges,
            (std::vector<pc::LevelChange>{
                {1000, 1.0f}, {1050, 0.0f}, {1100, 1.0f}, {1150, 0.0f}, {1200, 1.0f}, {1220, 0.0f}}));
  pit.SetSpeakerTrack(nullptr);
}

TEST_F(PitTest, AModeZeroPulsesEndIsToldAheadAndTakenBackByAWriteBeforeIt) {
  pc::LevelTrack cone(0.0f);
  pit.SetSpeakerTrack(&cone);
  bus.Out(pc::kSystemControl, 0x03, 100);
  bus.Out(pc::kPitCommand, 0x90, 100);  // mode 0, low byte only: the output drops at once
  bus.Out(pc::kPitChannel2, 20, 200);   // low until 220, told now
  EXPECT_EQ(cone.level(), 1.0f);
  bus.Out(pc::kPitChannel2, 5, 210);  // a new pulse before that end: it never comes
  pit.Advance(300);
  bus.Out(pc::kPitChannel2, 10, 300);
  bus.Out(pc::kPitChannel2, 50, 400);
  using Edges = std::vector<pc::LevelChange>;
  EXPECT_EQ(Edges(cone.pending().begin(), cone.pending().end()),
            (Edges{{215, 1.0f}, {300, 0.0f}, {310, 1.0f}, {400, 0.0f}, {450, 1.0f}}));
  // Another track taken before the end: the end is the new track's when it comes.
  pc::LevelTrack other(0.0f);
  pit.SetSpeakerTrack(&other);
  EXPECT_EQ(cone.level(), 0.0f);
  pit.Advance(500);
  EXPECT_EQ(Edges(other.pending().begin(), other.pending().end()), (Edges{{450, 1.0f}}));
  pit.SetSpeakerTrack(nullptr);
}

}  // namespace
