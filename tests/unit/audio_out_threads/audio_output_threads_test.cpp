// The audio output's sink thread (null, WAV, or SDL's own audio thread) runs IRQ 0 and the
// renderer while the foreground uses the same machine. Run under ThreadSanitizer in CI.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/host/files/host_file_system.h"
#include "platform/host/sound/audio_output.h"
#include "platform/host/sound/wav_writer.h"

namespace host {
namespace {

using Clock = std::chrono::steady_clock;

struct Case {
  const char* name;
  pc::AudioChoice audio;
  AudioOutput::Sink sink;
};
// SDL's dummy driver: SDL's own audio thread and callback, without a device.
const Case kCases[] = {{"null", pc::AudioChoice::kNull, AudioOutput::Sink::kNull},
                       {"wav", pc::AudioChoice::kWav, AudioOutput::Sink::kWav},
                       {"sdl", pc::AudioChoice::kSdl, AudioOutput::Sink::kSdl}};

class AudioOutputThreadsTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("audio_output_threads_test_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("SDL_AUDIODRIVER", "dummy", 1);
  }
  void TearDown() override {
    ::unsetenv("SDL_AUDIODRIVER");
    std::filesystem::remove_all(dir_);
  }

  pc::MachineSettings Settings(pc::AudioChoice audio) const {
    pc::MachineSettings settings;
    settings.audio = audio;
    settings.wav_path = (dir_ / "threads.wav").string();
    return settings;
  }
  static bool Skip(const AudioOutput& output, const Case& c) {
    return c.sink == AudioOutput::Sink::kSdl && output.sink() != AudioOutput::Sink::kSdl;  // built without SDL2
  }

  HostFileSystem files_;
  std::filesystem::path dir_;
};

// The foreground writes a device level, reads and writes ports, reads the timer handler's state
// with interrupts off and asks the output how it does, all while the sink renders.
TEST_F(AudioOutputThreadsTest, ForegroundWorksBesideTheSinkThread) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    pc::Machine machine(Settings(c.audio), files_, pc::DosSetup{});
    pc::LevelTrack speaker;
    pc::LevelTrack dac;
    std::uint32_t handler_ticks = 0;  // the time driver's; the foreground reads it with interrupts off
    AudioOutput output(machine, {{"speaker", pc::OutputKind::kSpeaker, &speaker}, {"dac", pc::OutputKind::kDac, &dac}});
    if (Skip(output, c)) continue;
    ASSERT_EQ(output.sink(), c.sink) << output.Problem();

    const pc::FarAddress bios_tick = machine.cpu().GetVector(0x08);
    const pc::FarAddress handler = machine.cpu().RegisterHandler("threads square", [&] {
      ++handler_ticks;
      const std::uint64_t* clock = machine.cpu().HandlerClock();
      {
        std::lock_guard lock(machine.bus().Lock());
        speaker.Change(clock ? *clock : machine.Now(), static_cast<float>(handler_ticks & 1));
      }
      if (handler_ticks % 64 == 0) {
        machine.cpu().CallInterruptHandler(bios_tick);
      } else {
        machine.Out(pc::kPicCommand, pc::kPicEndOfInterrupt);
      }
    });
    machine.cpu().DisableInterrupts();
    machine.cpu().SetVector(0x08, handler);
    machine.Out(pc::kPitCommand, 0x34);
    machine.Out(pc::kPitChannel0, 0x00);
    machine.Out(pc::kPitChannel0, 0x04);  // 1024 clocks: 1165 Hz
    machine.cpu().EnableInterrupts();

    std::uint32_t seen_ticks = 0;
    std::uint8_t byte = 0;
    // At least 300 ms, and on until the handler and the sink have both been busy: a sink that
    // takes its windows in big pieces (the null sink) or a slow build (a sanitizer) moves
    // emulated time in bursts, and no wall-clock quota is asked of them.
    const auto start = Clock::now();
    const auto give_up = start + std::chrono::seconds(20);
    const auto busy_enough = [&] {
      return Clock::now() - start >= std::chrono::milliseconds(300) && seen_ticks > 100u &&
             output.frames_played() > 4800u;
    };
    while (!busy_enough() && Clock::now() < give_up) {
      {
        std::lock_guard lock(machine.bus().Lock());
        dac.Change(machine.Now(), static_cast<float>(byte++) / 256.0f - 0.5f);
      }
      machine.Out(pc::kPicData, machine.In(pc::kPicData));
      machine.cpu().DisableInterrupts();
      seen_ticks = handler_ticks;
      machine.cpu().EnableInterrupts();
      EXPECT_EQ(output.Problem(), "");
      (void)output.frames_played();
      (void)machine.bios().TickCount();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    output.Finish();
    EXPECT_GT(seen_ticks, 100u);
    EXPECT_GT(machine.bios().TickCount(), 0u);
    EXPECT_GT(output.frames_played(), 4800u);
    if (c.sink == AudioOutput::Sink::kWav) {
      WavData wav;
      std::string error;
      ASSERT_TRUE(ReadWav(Settings(c.audio).wav_path, &wav, &error)) << error;
      EXPECT_EQ(wav.samples.size(), output.frames_played());
    }
  }
}

// Starting and stopping is clean at any moment, and stopping is prompt.
TEST_F(AudioOutputThreadsTest, StartsAndStopsCleanlyAndPromptly) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (int round = 0; round < 6; ++round) {
      pc::Machine machine(Settings(c.audio), files_, pc::DosSetup{});
      pc::LevelTrack track;
      auto output = std::make_unique<AudioOutput>(
          machine, std::vector<AudioOutput::Channel>{{"track", pc::OutputKind::kDac, &track}});
      if (Skip(*output, c)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(round % 3 * 7));
      {
        std::lock_guard lock(machine.bus().Lock());
        track.Change(machine.Now(), 0.25f);
      }
      const auto stop_start = Clock::now();
      output.reset();
      EXPECT_LT(Clock::now() - stop_start, std::chrono::milliseconds(100));
      const std::uint64_t stopped_at = machine.Now();
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      EXPECT_EQ(machine.Now(), stopped_at);  // no driver is left behind
    }
  }
}

}  // namespace
}  // namespace host
