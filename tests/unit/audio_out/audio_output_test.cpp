#include "platform/host/sound/audio_output.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "platform/host/files/host_file_system.h"
#include "platform/host/media/sdl_sink.h"
#include "platform/host/sound/wav_writer.h"

namespace host {
namespace {

constexpr double kClockHz = pc::kPitClockHz;

// An INT 08h handler of the test's own: moves a speaker-like level between 0 and 1 every
// `ticks_per_half_wave` timer ticks, at the tick's own time, and remembers every change so
// that the test can render them again independently.
struct TimerSquare {
  pc::LevelTrack track;
  std::uint32_t timer_divisor = 149;  // PIT channel 0 at 8008 Hz
  std::uint32_t ticks_per_half_wave = 4;
  std::uint32_t ticks = 0;  // the time driver's, read after Finish
  float level = 0.0f;
  std::vector<pc::LevelChange> changes;  // the time driver's, read after Finish

  double FrequencyHz() const { return kClockHz / (timer_divisor * 2.0 * ticks_per_half_wave); }

  void Install(pc::Machine& machine) {
    const pc::FarAddress code = machine.cpu().RegisterHandler("test square", [this, &machine] {
      if (++ticks % ticks_per_half_wave == 0) {
        level = 1.0f - level;
        const std::uint64_t* clock = machine.cpu().HandlerClock();
        const std::uint64_t time = clock ? *clock : machine.Now();
        changes.push_back({time, level});
        std::lock_guard lock(machine.bus().Lock());
        track.Change(time, level);
      }
      machine.Out(pc::kPicCommand, pc::kPicEndOfInterrupt);
    });
    machine.cpu().DisableInterrupts();
    machine.cpu().SetVector(0x08, code);
    machine.Out(pc::kPitCommand, 0x34);
    machine.Out(pc::kPitChannel0, static_cast<std::uint8_t>(timer_divisor & 0xFF));
    machine.Out(pc::kPitChannel0, static_cast<std::uint8_t>(timer_divisor >> 8));
    machine.cpu().EnableInterrupts();
  }
};

// The frames a fresh renderer makes of the recorded changes: what the output must hold.
std::vector<float> ReferenceFrames(const std::vector<pc::LevelChange>& changes,
                                   std::uint32_t rate_hz,
                                   std::size_t frames) {
  pc::LevelTrack track;
  pc::SoundRenderer renderer(rate_hz);
  renderer.AddChannel(pc::OutputKind::kSpeaker, &track);
  for (const pc::LevelChange& change : changes) track.Change(change.time_clocks, change.level);
  std::vector<float> out(frames);
  renderer.Render(out);
  return out;
}

// Rising zero crossings, interpolated, over the part after `skip` frames: cycles per second.
double MeasuredFrequencyHz(const std::vector<float>& samples, std::uint32_t rate_hz, std::size_t skip) {
  double first = -1.0, last = -1.0;
  int crossings = 0;
  for (std::size_t i = skip + 1; i < samples.size(); ++i) {
    if (samples[i - 1] < 0.0f && samples[i] >= 0.0f) {
      const double at = static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
      if (first < 0.0) first = at;
      last = at;
      ++crossings;
    }
  }
  if (crossings < 2) return 0.0;
  return (crossings - 1) * rate_hz / (last - first);
}

double Rms(const std::vector<float>& samples, std::size_t skip) {
  double sum = 0.0;
  for (std::size_t i = skip; i < samples.size(); ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / static_cast<double>(samples.size() - skip));
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old, had_ = true;
    ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (had_) {
      ::setenv(name_, old_.c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

class AudioOutputTest : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("audio_output_test_" + std::to_string(::getpid()) + "_" +
                                                     testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string PathOf(const char* name) const { return (dir_ / name).string(); }

  static pc::MachineSettings Settings(pc::AudioChoice audio,
                                      pc::ClockMode clock,
                                      std::string wav_path = {},
                                      std::uint32_t rate_hz = 48000) {
    pc::MachineSettings settings;
    settings.audio = audio;
    settings.clock = clock;
    settings.wav_path = std::move(wav_path);
    settings.rate_hz = rate_hz;
    return settings;
  }

  // Moves a fast-clock machine on until `seconds` of emulated time have passed, as a program's
  // idle loop does.
  static void RunFastFor(pc::Machine& machine, double seconds) {
    const auto end = static_cast<std::uint64_t>(seconds * kClockHz);
    while (machine.Now() < end) machine.Idle();
  }

  static WavData ReadBack(const std::string& path) {
    WavData data;
    std::string error;
    EXPECT_TRUE(ReadWav(path, &data, &error)) << error;
    return data;
  }

  HostFileSystem files_;
  std::filesystem::path dir_;
};

TEST(AudioBufferFrames, At48kHzAndAboveFiveHundredTwelveShorterBuffersBelow) {
  const struct {
    std::uint32_t rate_hz;
    std::size_t frames;
  } cases[] = {{48000, 512}, {44100, 512}, {96000, 512}, {22050, 256}, {11025, 128}, {8000, 64}, {1000, 64}};
  for (const auto& c : cases) EXPECT_EQ(AudioBufferFrames(c.rate_hz), c.frames) << c.rate_hz;
}

TEST_F(AudioOutputTest, FastClockWavHoldsTheSquareAtItsLengthPitchAndLevel) {
  const struct {
    std::uint32_t rate_hz;
    std::uint32_t ticks_per_half_wave;
    double seconds;  // not a whole number of buffers: Finish renders the rest
  } cases[] = {{48000, 4, 0.75}, {48000, 8, 1.3}, {22050, 2, 0.6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate_hz << " Hz, " << c.ticks_per_half_wave << " ticks a half wave");
    const std::string path = PathOf("square.wav");
    pc::Machine machine(Settings(pc::AudioChoice::kWav, pc::ClockMode::kFast, path, c.rate_hz), files_, pc::DosSetup{});
    TimerSquare square;
    square.ticks_per_half_wave = c.ticks_per_half_wave;
    AudioOutput output(machine, {{"square", pc::OutputKind::kSpeaker, &square.track}});
    EXPECT_EQ(output.sink(), AudioOutput::Sink::kWav);
    EXPECT_EQ(output.Describe(), "wav:" + path);
    square.Install(machine);
    RunFastFor(machine, c.seconds);
    const std::uint64_t end = machine.Now();
    output.Finish();

    const WavData wav = ReadBack(path);
    EXPECT_EQ(wav.rate_hz, c.rate_hz);
    EXPECT_EQ(wav.channels, 1);
    EXPECT_EQ(wav.bits_per_sample, 16);
    EXPECT_EQ(wav.declared_data_bytes, wav.present_data_bytes);
    // Every whole frame up to the machine's time, no more, no fewer.
    EXPECT_EQ(wav.samples.size(), end * c.rate_hz / pc::kPitClockHz);
    EXPECT_EQ(output.frames_played(), wav.samples.size());
    const std::size_t settle = c.rate_hz / 10;  // the DC blocker takes the first edge's offset
    EXPECT_NEAR(
        MeasuredFrequencyHz(wav.samples, c.rate_hz, settle), square.FrequencyHz(), square.FrequencyHz() * 0.002);
    const double rms = Rms(wav.samples, settle);
    EXPECT_GT(rms, 0.3);
    EXPECT_LT(rms, 0.7);
  }
}

// The frames in the file are those a fresh renderer makes of the handler's changes at their
// own times: no window is lost, doubled or shifted, and no change lands in the wrong one (as
// it would if the sink moved time short of a window's last clock: with a change every 19
// clocks, one falls on that clock in about every 19th window).
TEST_F(AudioOutputTest, WavOnEitherClockHoldsExactlyTheRenderedChanges) {
  for (pc::ClockMode clock : {pc::ClockMode::kFast, pc::ClockMode::kReal}) {
    SCOPED_TRACE(clock == pc::ClockMode::kFast ? "fast clock" : "real clock");
    const std::string path = PathOf("exact.wav");
    pc::Machine machine(Settings(pc::AudioChoice::kWav, clock, path), files_, pc::DosSetup{});
    TimerSquare square;
    square.timer_divisor = 19;
    square.ticks_per_half_wave = 1;
    AudioOutput output(machine, {{"square", pc::OutputKind::kSpeaker, &square.track}});
    square.Install(machine);
    if (clock == pc::ClockMode::kFast) {
      RunFastFor(machine, 0.6);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    output.Finish();

    const WavData wav = ReadBack(path);
    ASSERT_GT(wav.samples.size(), 20000u);
    const std::vector<float> reference = ReferenceFrames(square.changes, 48000, wav.samples.size());
    std::size_t worst = 0;
    for (std::size_t i = 0; i < reference.size(); ++i) {
      if (std::fabs(wav.samples[i] - reference[i]) > std::fabs(wav.samples[worst] - reference[worst])) worst = i;
    }
    // 16-bit rounding, and the reader's scale of 1/32768 against the writer's 32767.
    EXPECT_NEAR(wav.samples[worst], reference[worst], 2.0 / 32767) << "frame " << worst;
  }
}

TEST_F(AudioOutputTest, FastClockOpensNoDeviceAndDropsWhatItRenders) {
  for (pc::AudioChoice audio : {pc::AudioChoice::kAuto, pc::AudioChoice::kSdl, pc::AudioChoice::kNull}) {
    testing::internal::CaptureStderr();
    pc::Machine machine(Settings(audio, pc::ClockMode::kFast), files_, pc::DosSetup{});
    TimerSquare square;
    AudioOutput output(machine, {{"square", pc::OutputKind::kSpeaker, &square.track}});
    square.Install(machine);
    RunFastFor(machine, 3.0);
    EXPECT_EQ(output.sink(), AudioOutput::Sink::kNull);
    EXPECT_EQ(output.Describe(), "null");
    // Whole windows as the time passed them, and the track holds no more than one window's changes.
    const std::size_t window = output.fast_window_frames();
    EXPECT_EQ(window % output.buffer_frames(), 0u);
    EXPECT_EQ(output.frames_played() % window, 0u);
    EXPECT_EQ(output.frames_played() / window, machine.Now() * 48000 / pc::kPitClockHz / window);
    EXPECT_LT(square.track.pending_count(), 40u * window / output.buffer_frames());
    EXPECT_GT(square.changes.size(), 5000u);
    output.Finish();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(output.Problem(), "");
  }
}

// A WAV file that cannot be written is never silence: the program is asked to end, with the
// line that says why kept for its end.
TEST_F(AudioOutputTest, UnwritableWavFileEndsTheProgram) {
  const std::string path = PathOf("no such folder/out.wav");
  testing::internal::CaptureStderr();
  pc::Machine machine(Settings(pc::AudioChoice::kWav, pc::ClockMode::kFast, path), files_, pc::DosSetup{});
  TimerSquare square;
  AudioOutput output(machine, {{"square", pc::OutputKind::kSpeaker, &square.track}});
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(output.WriteFailed());
  EXPECT_EQ(output.Problem().rfind("audio: cannot open " + path + ": ", 0), 0u) << output.Problem();
  int code = 0;
  try {
    machine.SafePoint();
  } catch (const pc::ProgramEnd& end) {
    code = end.code;
  }
  EXPECT_EQ(code, pc::kOutputFailedExitCode);
  machine.SafePoint();  // asked once: the exit chain's safe points run on
  EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(AudioOutputTest, DestructionWithoutFinishLeavesACompleteFile) {
  const std::string path = PathOf("ended.wav");
  std::uint64_t end = 0;
  {
    pc::Machine machine(Settings(pc::AudioChoice::kWav, pc::ClockMode::kFast, path), files_, pc::DosSetup{});
    TimerSquare square;
    AudioOutput output(machine, {{"square", pc::OutputKind::kSpeaker, &square.track}});
    square.Install(machine);
    RunFastFor(machine, 1.7);
    end = machine.Now();
  }
  const WavData wav = ReadBack(path);
  EXPECT_EQ(wav.declared_data_bytes, wav.present_data_bytes);
  EXPECT_EQ(wav.samples.size(), end * 48000 / pc::kPitClockHz);
}

// On the real clock the sink thread is the time driver: emulated time follows the wall clock,
// and the BIOS tick keeps its 18.2 Hz whatever plays. (SDL's own timekeeping is the card's;
// its dummy driver sleeps whole milliseconds and runs 7% fast, so it is not measured here.)
TEST_F(AudioOutputTest, RealClockSinksKeepTimeAndTheBiosTick) {
  const struct {
    pc::AudioChoice audio;
    AudioOutput::Sink sink;
  } cases[] = {{pc::AudioChoice::kNull, AudioOutput::Sink::kNull}, {pc::AudioChoice::kWav, AudioOutput::Sink::kWav}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.audio));
    pc::Machine machine(Settings(c.audio, pc::ClockMode::kReal, PathOf("timed.wav")), files_, pc::DosSetup{});
    pc::LevelTrack silent;
    AudioOutput output(machine, {{"silent", pc::OutputKind::kDac, &silent}});
    EXPECT_EQ(output.sink(), c.sink) << output.Problem();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the sink is under way
    const auto wall_start = std::chrono::steady_clock::now();
    const std::uint64_t clocks_start = machine.Now();
    const std::uint32_t ticks_start = machine.bios().TickCount();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const double wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_start).count();
    const double emulated_s = static_cast<double>(machine.Now() - clocks_start) / kClockHz;
    const std::uint32_t ticks = machine.bios().TickCount() - ticks_start;
    EXPECT_NEAR(emulated_s / wall_s, 1.0, 0.05);
    EXPECT_NEAR(static_cast<double>(ticks), 18.2 * emulated_s, 1.5);
  }
}

#ifdef VOXTANE_HAVE_SDL2
// SDL's disk driver keeps what the callback gave in a file: the frames the device gets are the
// rendered ones.
TEST_F(AudioOutputTest, SdlCallbackHandsTheRenderedFramesToTheDevice) {
  const std::string raw = PathOf("device.raw");
  ScopedEnv driver("SDL_AUDIODRIVER", "disk");
  ScopedEnv file("SDL_DISKAUDIOFILE", raw.c_str());
  pc::Machine machine(Settings(pc::AudioChoice::kSdl, pc::ClockMode::kReal), files_, pc::DosSetup{});
  TimerSquare square;
  square.Install(machine);  // before the output starts time: the first rendered buffer has sound
  AudioOutput output(machine, {{"square", pc::OutputKind::kSpeaker, &square.track}});
  ASSERT_EQ(output.sink(), AudioOutput::Sink::kSdl) << output.Problem();
  EXPECT_EQ(output.Describe(), "sdl (disk)");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  output.Finish();
  EXPECT_EQ(output.Describe(), "sdl (disk)");

  std::ifstream in(raw, std::ios::binary);
  std::vector<float> device(std::filesystem::file_size(raw) / sizeof(float));
  in.read(reinterpret_cast<char*>(device.data()), static_cast<std::streamsize>(device.size() * sizeof(float)));
  // SDL's thread plays silence while the device is paused: before Start, and after Finish
  // paused it, until it is closed (a loaded machine can fit a buffer in between).
  const std::size_t buffer = output.buffer_frames();
  const auto silent = [](auto from, auto to) { return std::all_of(from, to, [](float v) { return v == 0.0f; }); };
  while (device.size() >= buffer && silent(device.begin(), device.begin() + buffer)) {
    device.erase(device.begin(), device.begin() + buffer);
  }
  while (device.size() >= buffer && silent(device.end() - buffer, device.end())) {
    device.erase(device.end() - buffer, device.end());
  }
  ASSERT_GT(device.size(), 10000u);
  const std::vector<float> reference = ReferenceFrames(square.changes, 48000, device.size());
  for (std::size_t i = 0; i < device.size(); ++i) ASSERT_NEAR(device[i], reference[i], 1e-6) << "frame " << i;
  EXPECT_NEAR(MeasuredFrequencyHz(device, 48000, 4800), square.FrequencyHz(), square.FrequencyHz() * 0.002);
}
#endif

TEST_F(AudioOutputTest, SdlWithoutADeviceFallsBackToNullAndSaysSo) {
  ScopedEnv driver("SDL_AUDIODRIVER", "no_such_driver");
  ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/voxtane-test-pulse");
  for (pc::AudioChoice audio : {pc::AudioChoice::kAuto, pc::AudioChoice::kSdl}) {
    testing::internal::CaptureStderr();
    pc::Machine machine(Settings(audio, pc::ClockMode::kReal), files_, pc::DosSetup{});
    pc::LevelTrack silent;
    AudioOutput output(machine, {{"silent", pc::OutputKind::kDac, &silent}});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(output.sink(), AudioOutput::Sink::kNull);
    // Chosen automatically, both ways to sound are named.
    const std::string first =
        audio == pc::AudioChoice::kSdl ? "no sound device (SDL: " : "no sound server (PulseAudio: ";
    EXPECT_EQ(output.Problem().rfind(first, 0), 0u) << output.Problem();
    EXPECT_NE(output.Problem().find("no sound device (SDL: "), std::string::npos) << output.Problem();
    EXPECT_EQ(said, "audio: " + output.Problem() + "; playing silently\n");
    // The null sink took over the time: the BIOS tick comes.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (machine.bios().TickCount() < 2 && std::chrono::steady_clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_GE(machine.bios().TickCount(), 2u);
  }
}

TEST_F(AudioOutputTest, NoSoundIsSaidOnlyOnceSomethingPlays) {
  // A help or usage screen ends inside the start-up ahead of the clock: nothing was to be heard,
  // so nothing is said about the sound.
  ScopedEnv driver("SDL_AUDIODRIVER", "no_such_driver");
  ScopedEnv server("PULSE_SERVER", "unix:/nonexistent/voxtane-test-pulse");
  pc::Machine machine(Settings(pc::AudioChoice::kAuto, pc::ClockMode::kReal), files_, pc::DosSetup{});
  pc::LevelTrack silent;
  machine.RunStartUpAhead();
  testing::internal::CaptureStderr();
  AudioOutput output(machine, {{"silent", pc::OutputKind::kDac, &silent}});
  const std::string before = testing::internal::GetCapturedStderr();
  EXPECT_EQ(before, "");
  testing::internal::CaptureStderr();
  machine.EndStartUpAhead();  // the program starts its timer, beeps or waits for a key
  const std::string after = testing::internal::GetCapturedStderr();
  EXPECT_EQ(after, "audio: " + output.Problem() + "; playing silently\n");
}

TEST(WriteDeviceFrames, EveryFormatWithMonoOnTheFirstTwoChannels) {
  const std::vector<float> mono = {0.0f, 0.5f, -1.0f, 2.0f};  // 2.0 is clipped
  const struct {
    DeviceSampleFormat format;
    std::vector<double> values;  // what each mono frame becomes
  } cases[] = {
      {DeviceSampleFormat::kF32, {0.0, 0.5, -1.0, 1.0}},
      {DeviceSampleFormat::kS32, {0, 1073741824, -2147483647, 2147483647}},
      {DeviceSampleFormat::kS16, {0, 16384, -32767, 32767}},
      {DeviceSampleFormat::kU16, {32768, 49152, 1, 65535}},
      {DeviceSampleFormat::kS8, {0, 64, -127, 127}},
      {DeviceSampleFormat::kU8, {128, 192, 1, 255}},
  };
  for (const auto& c : cases) {
    for (int channels : {1, 2, 6}) {
      SCOPED_TRACE(testing::Message() << "format " << static_cast<int>(c.format) << ", " << channels << " channels");
      const std::size_t bytes = SampleBytes(c.format);
      std::vector<std::uint8_t> out(mono.size() * channels * bytes + 1, 0xAB);
      WriteDeviceFrames(mono, c.format, channels, out.data());
      EXPECT_EQ(out.back(), 0xAB);  // nothing written past the frames
      auto sample = [&](std::size_t frame, int channel) -> double {
        const std::uint8_t* p = out.data() + (frame * channels + channel) * bytes;
        switch (c.format) {
          case DeviceSampleFormat::kF32: {
            float v;
            std::memcpy(&v, p, 4);
            return v;
          }
          case DeviceSampleFormat::kS32: {
            std::int32_t v;
            std::memcpy(&v, p, 4);
            return v;
          }
          case DeviceSampleFormat::kS16: {
            std::int16_t v;
            std::memcpy(&v, p, 2);
            return v;
          }
          case DeviceSampleFormat::kU16: {
            std::uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
          }
          case DeviceSampleFormat::kS8:
            return static_cast<std::int8_t>(*p);
          case DeviceSampleFormat::kU8:
            return *p;
        }
        return 0;
      };
      const double silence = c.values[0];
      for (std::size_t f = 0; f < mono.size(); ++f) {
        for (int ch = 0; ch < channels; ++ch) {
          EXPECT_EQ(sample(f, ch), ch < 2 ? c.values[f] : silence) << "frame " << f << " channel " << ch;
        }
      }
    }
  }
}

}  // namespace
}  // namespace host
