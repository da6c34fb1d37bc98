// Playback control: initialisation, the timer rate and its clamps, device resolution and
// changes while playing, repeat counts, and the playing / paused / stopped transitions.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "unit/engine/engine_rig.h"
#include "util/text.h"

namespace {

using engine_test::EngineRig;
using engine_test::PortRecorder;
using vox::DeviceCode;
using vox::ResolvedDevice;

// The bases in the order `lpt=378,278` lists them: device code 1 resolves to 378h and code 2 to
// 278h.
constexpr std::uint16_t kLpt1 = 0x378;
constexpr std::uint16_t kLpt2 = 0x278;

// Runs the exit chain's head as the run time does.
void RunExitChain(pc::Machine& machine) {
  // The head is moved out and the slot cleared before the step runs, so a step can store the next
  // one in ExitProc and the loop picks it up. Clearing after the call would erase what the step
  // stored. The loop ends when a step leaves the slot empty.
  while (pc::ExitStep step = std::move(machine.runtime().ExitProc())) {
    machine.runtime().ExitProc() = nullptr;
    step();
  }
}

// Vector 08h is where IRQ 0 lands on a PC, so comparing it with the pump's own entry address tells
// whether timer ticks reach the engine or the handler that was there before.
bool TickInstalled(EngineRig& rig) { return rig.machine().cpu().GetVector(0x08) == rig.pump.TimerTickAddress(); }

TEST(PlaybackTest, InitialisationSetsDefaultsAndTouchesNoTimer) {
  struct Case {
    std::string machine;
    std::uint16_t device_port;
    bool blaster;
  };
  // A machine text that doesn't mention the blaster gets one, so the first case expects it to be
  // detected. Without a printer port, DevicePort falls back to 301h.
  for (const Case& c : {Case{"lpt=378", kLpt1, true}, Case{"lpt=none blaster=none", 0x301, false}}) {
    EngineRig rig(c.machine);
    EXPECT_EQ(rig.state().DevicePort, c.device_port) << c.machine;
    EXPECT_EQ(rig.state().Device, vox::kDeviceSpeaker);
    EXPECT_EQ(rig.state().TimerRate, 15909);
    EXPECT_EQ(rig.state().RepeatCount, 0);
    EXPECT_TRUE(rig.state().SkipOldClock);
    EXPECT_FALSE(rig.state().Playing || rig.state().Paused || rig.state().Ended);
    EXPECT_EQ(rig.state().BlockEndRoutine.load(), &rig.transport.next_block_routine);
    EXPECT_EQ(rig.state().SoundEndRoutine.load(), &rig.playback.sound_ended_routine);
    EXPECT_EQ(rig.state().OutputRoutine.load(), nullptr);
    EXPECT_EQ(rig.blaster.BlasterDetected, c.blaster);
    EXPECT_FALSE(TickInstalled(rig));
    // 65536 clocks is the longest PIT period, about 18.2 interrupts a second, which the PC's BIOS
    // clock relies on. Initialisation has to leave it so.
    EXPECT_EQ(rig.machine().pit().Channel0Period(), 65536u);
    EXPECT_TRUE(rig.pc.host.lines.empty());  // detection prints nothing
  }
}

// The rows run in order on one rig and depend on it: a rate of 0 keeps the rate of the row before,
// hence 8007 after 8007 and 1000 after 1000. The divisor is 1193180 / rate as a whole number:
// 1193180 / 8007 = 149.02 gives 149, and 50000 is first brought down to 44100, which gives 27.
TEST(PlaybackTest, SetTimerRateClampsAgainstTheArgumentAndRecomputesDivisorAndStep) {
  struct Case {
    std::uint16_t rate, timer_rate, divisor;
  };
  const Case cases[] = {
      {50000, 44100, 27},
      {8007, 8007, 149},
      {0, 8007, 149},
      {15909, 15909, 75},
      {44100, 44100, 27},
      {1000, 1000, 1193},
      {0, 1000, 1193},
  };
  EngineRig rig("blaster=none");
  // Step comes from Speed and TimerRate together, so Speed is set by hand here, with nothing
  // playing. At 15909 Hz it is 8007 / 15909 x 255 = 128.3, rounded to 128; at 1000 Hz it is 2042,
  // almost eight bytes a tick.
  rig.state().Speed = 8007;
  for (const Case& c : cases) {
    rig.playback.SetTimerRate(c.rate);
    EXPECT_EQ(rig.state().TimerRate, c.timer_rate) << c.rate;
    EXPECT_EQ(rig.state().Divisor, c.divisor) << c.rate;
    EXPECT_EQ(rig.state().SavedDivisor, c.divisor) << c.rate;
    EXPECT_EQ(rig.state().Step, vox::RoundHalfAway(8007.0 / c.timer_rate * 255.0)) << c.rate;
  }
  EXPECT_EQ(rig.machine().pit().Channel0Period(), 65536u);  // not playing: the PIT is left alone

  rig.LaySample(EngineRig::Ramp(1000));
  // Starting programs the PIT with the divisor the last row left, 1193. From then on a new rate
  // reaches channel 0 at once.
  rig.playback.StartPlayback(EngineRig::kSampleStart, 1000, 0, vox::kDeviceMute);
  EXPECT_EQ(rig.machine().pit().Channel0Period(), 1193u);
  rig.playback.SetTimerRate(15909);
  EXPECT_EQ(rig.machine().pit().Channel0Period(), 75u);
}

TEST(PlaybackTest, TheSoundBlasterClampsTheRateTo11025UntilAnotherDeviceIsChosen) {
  EngineRig rig;  // a Sound Blaster at 220h
  rig.LaySample(EngineRig::Ramp(1000));
  // The rate was 15909 after initialisation. Starting on the Sound Blaster lowers both the rate
  // and its ceiling to 11025, and 1193180 / 11025 = 108.2 gives the divisor 108.
  rig.playback.StartPlayback(EngineRig::kSampleStart, 1000, 11025, vox::kDeviceBlaster);
  EXPECT_EQ(rig.state().Device, vox::kDeviceBlaster);
  EXPECT_EQ(rig.state().TimerRate, 11025);
  EXPECT_EQ(rig.state().Divisor, 108);
  EXPECT_EQ(rig.transport.settings.MaxTimerRate, 11025);
  EXPECT_EQ(rig.machine().pit().Channel0Period(), 108u);

  // Leaving the Sound Blaster raises the ceiling but not the current rate, which stays at 11025
  // until SetTimerRate is called again.
  rig.playback.ChangeDevice(vox::kDeviceSpeaker);
  EXPECT_EQ(rig.transport.settings.MaxTimerRate, 15909);  // DefaultTimerRate, not 44100
  EXPECT_EQ(rig.state().TimerRate, 11025);
  rig.playback.SetTimerRate(44100);
  EXPECT_EQ(rig.state().TimerRate, 15909);
}

// A resolved device is a code and its port. Codes 1 to 4 ask for a printer port and fall back to
// the first one, or to the speaker (0) if there is none. Code 5 needs a Sound Blaster, and 7 is
// mute on either machine. From 21 to 1023 the code is itself the port number. The rows at 20, 21,
// 1023 and 1024 pin the edges of that range. Devices without a port of their own get 301h.
TEST(PlaybackTest, ResolveDeviceFallsBackAsTheHardwareAllows) {
  struct Case {
    DeviceCode code;
    ResolvedDevice with_hardware;     // lpt=378,278, a Sound Blaster
    ResolvedDevice without_hardware;  // no printer port, no Sound Blaster
  };
  const Case cases[] = {
      {0, {0, 0x301}, {0, 0x301}},
      {1, {1, kLpt1}, {0, 0x301}},
      {2, {2, kLpt2}, {0, 0x301}},
      {3, {1, kLpt1}, {0, 0x301}},
      {4, {1, kLpt1}, {0, 0x301}},
      {5, {5, 0x301}, {0, 0x301}},
      {6, {0, 0x301}, {0, 0x301}},
      {7, {7, 0x301}, {7, 0x301}},
      {8, {0, 0x301}, {0, 0x301}},
      {20, {0, 0x301}, {0, 0x301}},
      {21, {21, 21}, {21, 21}},
      {0x300, {0x300, 0x300}, {0x300, 0x300}},
      {1023, {1023, 1023}, {1023, 1023}},
      {1024, {0, 0x301}, {0, 0x301}},
      {65535, {0, 0x301}, {0, 0x301}},
  };
  EngineRig with("lpt=378,278");
  EngineRig without("lpt=none blaster=none");
  for (const Case& c : cases) {
    EXPECT_EQ(with.playback.ResolveDevice(c.code), c.with_hardware) << c.code;
    EXPECT_EQ(without.playback.ResolveDevice(c.code), c.without_hardware) << c.code;
  }
  EXPECT_EQ(with.playback.PrinterPortBase(2), kLpt2);
  EXPECT_EQ(with.playback.PrinterPortBase(5), kLpt1);  // above 4 counts as 1
  // A printer port the machine lacks reports base 0, which is how a caller can tell it is absent.
  EXPECT_EQ(with.playback.PrinterPortBase(3), 0);
}

// ChangeDevice is stricter than ResolveDevice. Code 6 resolves to the speaker, yet asking for it
// during play leaves the COVOX in place instead of switching to the fallback.
TEST(PlaybackTest, ChangeDeviceSwitchesOnlyToHardwareThatIsThere) {
  struct Case {
    std::string machine;
    DeviceCode request;
    DeviceCode device;
    std::uint16_t port;
    std::string output;
  };
  // Each case starts playing on the COVOX of LPT1.
  const Case cases[] = {
      {"lpt=378,278", 2, 2, kLpt2, "PortOutput"},
      {"lpt=378", 2, 1, kLpt1, "PortOutput"},  // no second printer port: dropped
      {"lpt=378 blaster=none", 5, 1, kLpt1, "PortOutput"},
      {"lpt=378", 5, 5, 0x301, "BlasterOutput"},
      {"lpt=378", 6, 1, kLpt1, "PortOutput"},
      {"lpt=378", 1, 1, kLpt1, "PortOutput"},  // the current device
      {"lpt=378", 7, 7, 0x301, "MuteOutput"},
      {"lpt=378", 0, 0, 0x301, "SpeakerOutput"},
      {"lpt=378", 0x300, 0x300, 0x300, "PortOutput"},
  };
  for (const Case& c : cases) {
    EngineRig rig(c.machine);
    rig.LaySample(EngineRig::Ramp(100000));
    rig.playback.StartPlayback(EngineRig::kSampleStart, 100000, 8000, 1);
    // Step is 8000 / 15909 x 255, rounded to 128, so 100 ticks move about 50 bytes into the
    // sample. The position is then well away from 0, and a change of device that restarted the
    // sample would show.
    rig.Ticks(100);
    const std::int32_t position = rig.transport.CurrentPosition();
    const std::size_t covox_changes = rig.sound.DacAt(kLpt1)->pending_count();
    rig.playback.ChangeDevice(c.request);
    EXPECT_EQ(rig.state().Device, c.device) << c.machine << " -> " << c.request;
    EXPECT_EQ(rig.state().DevicePort, c.port) << c.machine << " -> " << c.request;
    EXPECT_EQ(std::string(rig.state().OutputRoutine.load()->name), c.output) << c.machine << " -> " << c.request;
    EXPECT_TRUE(rig.state().Playing);
    EXPECT_EQ(rig.transport.CurrentPosition(), position);
    const pc::LevelTrack& covox = *rig.sound.DacAt(kLpt1);
    // A DAC level is (byte - 128) / 128, so the 00h written on the way out reads back as -1.0.
    if (c.device != 1) {
      EXPECT_EQ(covox.level(), -1.0f) << "the old device's off routine writes 00h";
    } else {
      EXPECT_EQ(covox.pending_count(), covox_changes) << "a dropped request touches nothing";
    }
  }
}

TEST(PlaybackTest, ARepeatCountPlaysThatManyTimesAndZeroPlaysOn) {
  constexpr std::int32_t kLength = 100;
  // With 100 bytes a play takes 94 ticks, so a repeat count of 3 must end after exactly 282.
  constexpr int kTicksPerPlay = kLength - 6;  // one byte a tick, the last 6 positions unplayed
  for (const std::uint16_t repeat : std::initializer_list<std::uint16_t>{1, 3, 0}) {
    EngineRig rig("blaster=none");
    rig.LaySample(EngineRig::Ramp(kLength));
    rig.state().RepeatCount = repeat;
    rig.playback.StartPlayback(EngineRig::kSampleStart, kLength, 0, vox::kDeviceMute);
    // Set after StartPlayback, which works out Step from the speed and would overwrite it. 256 is
    // one whole byte a tick.
    rig.state().Step = 256;
    int ticks = 0;
    // The tick limit is what ends the loop for a repeat count of 0, which plays on: 20 x 94 = 1880
    // ticks cover twenty plays.
    while (!rig.state().Ended && ticks < 20 * kTicksPerPlay) {
      rig.Tick();
      ++ticks;
    }
    if (repeat == 0) {
      EXPECT_FALSE(rig.state().Ended);
      EXPECT_TRUE(rig.state().Playing);
      // Zero has to stay zero at each end of the sample; counting it down like the others would
      // turn endless play into a finite count.
      EXPECT_EQ(rig.state().RepeatCount, 0);
      continue;
    }
    EXPECT_EQ(ticks, repeat * kTicksPerPlay) << repeat;
    EXPECT_FALSE(rig.state().Playing);
    // The end of the last play cleans up as a stop does: position back to 0, the old IRQ 0 handler
    // in the vector and the PIT at its full period.
    EXPECT_EQ(rig.state().RepeatCount, 0);
    EXPECT_EQ(rig.transport.CurrentPosition(), 0);
    EXPECT_FALSE(TickInstalled(rig));
    EXPECT_EQ(rig.machine().pit().Channel0Period(), 65536u);
  }
}

TEST(PlaybackTest, SpeedZeroPlaysAtTheDefaultSpeedWhichMayBeZeroToo) {
  EngineRig rig("blaster=none");
  rig.LaySample(EngineRig::Ramp(1000));
  rig.transport.settings.DefaultSpeed = 11025;
  rig.playback.StartPlayback(EngineRig::kSampleStart, 1000, 0, vox::kDeviceMute);
  EXPECT_EQ(rig.state().Speed, 11025);
  EXPECT_EQ(rig.state().Step, 177);
  rig.transport.settings.DefaultSpeed = 0;
  // A recognisable value, planted to show that StartPlayback leaves the fraction alone.
  rig.state().StepFraction = 77;
  rig.playback.StartPlayback(EngineRig::kSampleStart, 1000, 0, vox::kDeviceMute);
  EXPECT_TRUE(rig.state().Ended);           // the second start stopped the first
  EXPECT_EQ(rig.state().StepFraction, 77);  // a new start carries the fraction over
  EXPECT_EQ(rig.state().Step, 0);
  // With Step 0 the fraction stays at 77 and can't carry into the position, so whatever the ticks
  // play comes from byte 0. The recorder goes in after the start, because starting installs the
  // device's own output routine.
  rig.RecordOutput();
  rig.Ticks(10);
  for (const EngineRig::Played& p : rig.played) EXPECT_EQ(p.position, 0);
}

// Playing, paused and stopped, and what pause, resume, stop and the exit step do in each.
TEST(PlaybackTest, TransportStateTable) {
  enum class From { kPlaying, kPaused, kStopped };
  enum class Op { kPause, kResume, kStopIfPlaying, kExit };
  struct Result {
    bool playing, paused, ended, tick_installed;
    std::uint32_t pit_period;
  };
  struct Case {
    From from;
    Op op;
    Result result;
  };
  // 75 is the divisor for the default 15909 Hz. Pausing and stopping both give the timer back, so
  // the flags tell them apart here. Stop-if-playing and the exit step act on a playing sample
  // alone: a paused one stays paused through both.
  const Result playing{true, false, false, true, 75};
  const Result paused{false, true, false, false, 65536};
  const Result stopped{false, false, true, false, 65536};
  const Case cases[] = {
      {From::kPlaying, Op::kPause, paused},
      {From::kPlaying, Op::kResume, playing},
      {From::kPlaying, Op::kStopIfPlaying, stopped},
      {From::kPlaying, Op::kExit, stopped},
      {From::kPaused, Op::kPause, paused},
      {From::kPaused, Op::kResume, playing},
      {From::kPaused, Op::kStopIfPlaying, paused},
      {From::kPaused, Op::kExit, paused},
      {From::kStopped, Op::kPause, stopped},
      {From::kStopped, Op::kResume, stopped},
      {From::kStopped, Op::kStopIfPlaying, stopped},
      {From::kStopped, Op::kExit, stopped},
  };
  for (const Case& c : cases) {
    EngineRig rig("blaster=none");
    // Claimed before playback starts, so it sees what is written to 301h. Being declared after the
    // rig, it is destroyed first, while the bus still exists.
    PortRecorder fallback(rig.machine().bus(), 0x301, 1);
    rig.LaySample(EngineRig::Ramp(10000));
    rig.playback.StartPlayback(EngineRig::kSampleStart, 10000, 8000, vox::kDeviceSpeaker);
    // At Step 128 this reaches about position 250 of 10000, so the sample can't end by itself
    // during the case.
    rig.Ticks(500);
    if (c.from == From::kPaused) rig.playback.PausePlayback();
    if (c.from == From::kStopped) rig.playback.StopPlayback();
    const std::int32_t position = rig.transport.CurrentPosition();
    // Bits 0 and 1 of the system control port are the gate of PIT channel 2 and the speaker's data
    // enable; both are set while the speaker plays.
    const std::uint8_t speaker_bits = rig.machine().pit().SystemControl() & 0x03;
    // Drops what starting, pausing or stopping wrote during the set-up, leaving the writes of the
    // operation under test.
    fallback.accesses.clear();
    switch (c.op) {
      case Op::kPause:
        rig.playback.PausePlayback();
        break;
      case Op::kResume:
        rig.playback.ResumePlayback();
        break;
      case Op::kStopIfPlaying:
        rig.playback.StopIfPlaying();
        break;
      case Op::kExit:
        RunExitChain(rig.machine());
        break;
    }
    // Names the failing case in one number: 12 is paused (1) with stop-if-playing (2).
    const int label = static_cast<int>(c.from) * 10 + static_cast<int>(c.op);
    EXPECT_EQ(rig.state().Playing, c.result.playing) << label;
    EXPECT_EQ(rig.state().Paused, c.result.paused) << label;
    EXPECT_EQ(rig.state().Ended, c.result.ended) << label;
    EXPECT_EQ(TickInstalled(rig), c.result.tick_installed) << label;
    EXPECT_EQ(rig.machine().pit().Channel0Period(), c.result.pit_period) << label;
    const bool paused_now = c.from == From::kPlaying && c.op == Op::kPause;
    const bool stopped_now = c.from == From::kPlaying && (c.op == Op::kStopIfPlaying || c.op == Op::kExit);
    // A pause writes 00h to DevicePort, which for the speaker is the fallback port 301h.
    EXPECT_EQ(fallback.Writes(0x301), paused_now ? std::vector<std::uint8_t>{0x00} : std::vector<std::uint8_t>{})
        << label;
    if (paused_now || c.from == From::kPaused) {
      EXPECT_EQ(rig.transport.CurrentPosition(), position) << "a pause keeps the position " << label;
    }
    if (stopped_now) {
      EXPECT_EQ(rig.transport.CurrentPosition(), 0) << label;
      EXPECT_EQ(rig.machine().pit().SystemControl() & 0x03, 0) << "the speaker's off routine ran " << label;
    } else if (c.from != From::kStopped) {
      // A pause leaves the speaker's gate and data bits on; clearing them belongs to the off
      // routine, which runs on a stop.
      EXPECT_EQ(rig.machine().pit().SystemControl() & 0x03, speaker_bits) << "no off routine " << label;
      EXPECT_EQ(speaker_bits, 0x03);
    }
  }
}

TEST(PlaybackTest, ResumeGoesOnFromWhereThePauseLeftAndFromASeekWhilePaused) {
  EngineRig rig("blaster=none");
  rig.LaySample(EngineRig::Ramp(50000));
  rig.playback.StartPlayback(EngineRig::kSampleStart, 50000, 0, vox::kDeviceMute);
  rig.state().Step = 256;
  rig.Ticks(100);
  rig.playback.PausePlayback();
  const std::int32_t paused_at = rig.transport.CurrentPosition();
  // 100000 clocks is longer than one 65536-clock period, so at least one IRQ 0 arrives during the
  // pause and must not move the position.
  rig.machine().AdvanceTo(rig.machine().Now() + 100000);  // the BIOS clock ticks meanwhile
  EXPECT_EQ(rig.transport.CurrentPosition(), paused_at);
  rig.transport.SeekPosition(paused_at + 640);
  rig.playback.ResumePlayback();
  rig.RecordOutput();
  rig.Tick();
  ASSERT_EQ(rig.played.size(), 1u);
  // The tick advances the position before it plays: the seek adds 640 and the first tick at Step
  // 256 one more, hence 641.
  EXPECT_EQ(rig.played[0].position, paused_at + 641);
}

}  // namespace
