// fidelity VOXTA [OUT_DIR]: how faithfully each output device plays a tone. Writes a 1 kHz
// sine at 11025 Hz (8-bit raw, amplitude 100 of 127), has the real program render it on the
// fast clock through the PC speaker (/0), the COVOX (/1), the Sound Blaster (no switch) and
// the DAC card (/3) at /S11025 into WAV files, and measures each WAV with a Hann-windowed FFT
// of 65536 frames from 1 s on:
//   tone        the fundamental's frequency and level (dB below full scale)
//   H2, H3      the second and third harmonics, dB below the fundamental
//   carrier     the component at the timer rate (the speaker's pulse carrier), dBc
//   THD+N       everything but the fundamental from 20 Hz to 20 kHz, relative to it (dB, %)
//   THD+N<5k    the same up to 5 kHz: the band the 11025 Hz sample itself can hold
// fidelity --analyse WAV [TIMER_HZ]: the same figures for one WAV file.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double kPitClockHz = 1193180.0;
constexpr int kFftFrames = 65536;
constexpr double kStartSeconds = 1.0;
constexpr std::uint32_t kSampleRateHz = 11025;
constexpr double kToneHz = 1000.0;

struct Wav {
  std::uint32_t rate_hz = 0;
  std::vector<double> frames;  // -1..1
};

std::uint32_t Le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// 16-bit mono PCM, as the WAV sink writes it.
bool ReadWav(const std::string& path, Wav& wav, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    error = path + ": not a RIFF/WAVE file";
    return false;
  }
  std::size_t at = 12;
  bool format_ok = false;
  while (at + 8 <= bytes.size()) {
    const std::uint32_t size = Le32(bytes, at + 4);
    const std::size_t body = at + 8;
    if (std::memcmp(bytes.data() + at, "fmt ", 4) == 0 && body + 16 <= bytes.size()) {
      const unsigned channels = bytes[body + 2] | bytes[body + 3] << 8;
      const unsigned bits = bytes[body + 14] | bytes[body + 15] << 8;
      wav.rate_hz = Le32(bytes, body + 4);
      format_ok = channels == 1 && bits == 16;
    } else if (std::memcmp(bytes.data() + at, "data", 4) == 0) {
      if (!format_ok) break;
      const std::size_t end = std::min<std::size_t>(bytes.size(), body + size);
      for (std::size_t i = body; i + 1 < end; i += 2) {
        wav.frames.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8) / 32768.0);
      }
      return true;
    }
    at = body + size + (size & 1);
  }
  error = path + ": want 16-bit mono PCM";
  return false;
}

void Fft(std::vector<std::complex<double>>& a) {
  const std::size_t n = a.size();
  for (std::size_t i = 1, j = 0; i < n; ++i) {
    std::size_t bit = n >> 1;
    for (; j & bit; bit >>= 1) j ^= bit;
    j ^= bit;
    if (i < j) std::swap(a[i], a[j]);
  }
  for (std::size_t length = 2; length <= n; length <<= 1) {
    const std::complex<double> w = std::polar(1.0, -2.0 * M_PI / static_cast<double>(length));
    for (std::size_t i = 0; i < n; i += length) {
      std::complex<double> wk = 1.0;
      for (std::size_t k = 0; k < length / 2; ++k) {
        const std::complex<double> u = a[i + k], v = a[i + k + length / 2] * wk;
        a[i + k] = u + v;
        a[i + k + length / 2] = u - v;
        wk *= w;
      }
    }
  }
}

struct Figures {
  double tone_hz = 0, tone_db = 0, h2_dbc = 0, h3_dbc = 0, carrier_dbc = 0, thdn_db = 0, thdn_pct = 0, thdn5k_db = 0;
};

double Db(double power_ratio) { return 10.0 * std::log10(std::max(power_ratio, 1e-30)); }

bool Analyse(const Wav& wav, double carrier_hz, Figures& f, std::string& error) {
  const std::size_t first = static_cast<std::size_t>(kStartSeconds * wav.rate_hz);
  if (wav.frames.size() < first + kFftFrames) {
    error = "the WAV is too short for the analysis window";
    return false;
  }
  std::vector<std::complex<double>> bins(kFftFrames);
  double window_power = 0;
  for (int i = 0; i < kFftFrames; ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * M_PI * i / (kFftFrames - 1));
    bins[i] = wav.frames[first + i] * w;
    window_power += w * w;
  }
  Fft(bins);
  const double hz_per_bin = static_cast<double>(wav.rate_hz) / kFftFrames;
  // One-sided power per bin, scaled so that a full-scale sine sums to 0.5 (its mean square).
  std::vector<double> power(kFftFrames / 2);
  for (int k = 1; k < kFftFrames / 2; ++k) power[k] = 2.0 * std::norm(bins[k]) / (window_power * kFftFrames);
  auto bin_of = [&](double hz) { return static_cast<int>(std::lround(hz / hz_per_bin)); };
  auto band = [&](double hz, int half_width) {  // the power of a component: its peak's neighbours
    const int centre = bin_of(hz);
    double sum = 0;
    for (int k = std::max(1, centre - half_width); k <= std::min(kFftFrames / 2 - 1, centre + half_width); ++k)
      sum += power[k];
    return sum;
  };
  int peak = bin_of(500);
  for (int k = bin_of(500); k <= bin_of(1500); ++k) {
    if (power[k] > power[peak]) peak = k;
  }
  // Parabolic interpolation of the log spectrum around the peak for the frequency.
  const double l = std::log(power[peak - 1] + 1e-300), c = std::log(power[peak] + 1e-300),
               r = std::log(power[peak + 1] + 1e-300);
  f.tone_hz = (peak + 0.5 * (l - r) / (l - 2 * c + r)) * hz_per_bin;
  constexpr int kHalfWidth = 6;  // the Hann window's main lobe and then some
  const double tone = band(f.tone_hz, kHalfWidth);
  f.tone_db = Db(tone / 0.5);
  f.h2_dbc = Db(band(2 * f.tone_hz, kHalfWidth) / tone);
  f.h3_dbc = Db(band(3 * f.tone_hz, kHalfWidth) / tone);
  f.carrier_dbc = Db(band(carrier_hz, kHalfWidth) / tone);
  auto rest = [&](double up_to_hz) {
    double sum = 0;
    const int tone_bin = bin_of(f.tone_hz);
    for (int k = bin_of(20); k <= std::min(bin_of(up_to_hz), kFftFrames / 2 - 1); ++k) {
      if (std::abs(k - tone_bin) > kHalfWidth) sum += power[k];
    }
    return sum;
  };
  f.thdn_db = Db(rest(20000) / tone);
  f.thdn_pct = 100.0 * std::sqrt(rest(20000) / tone);
  f.thdn5k_db = Db(rest(5000) / tone);
  return true;
}

void PrintHeader() {
  std::printf("%-22s %9s %8s %7s %7s %9s %14s %9s\n",
              "device",
              "tone Hz",
              "dBFS",
              "H2 dBc",
              "H3 dBc",
              "carrier",
              "THD+N",
              "THD+N<5k");
}

void Print(const char* name, const Figures& f) {
  std::printf("%-22s %9.2f %8.2f %7.1f %7.1f %9.1f %6.1f dB %5.2f%% %6.1f dB\n",
              name,
              f.tone_hz,
              f.tone_db,
              f.h2_dbc,
              f.h3_dbc,
              f.carrier_dbc,
              f.thdn_db,
              f.thdn_pct,
              f.thdn5k_db);
}

bool WriteSine(const std::string& path) {
  std::vector<std::uint8_t> bytes(4 * kSampleRateHz);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] =
        static_cast<std::uint8_t>(std::lround(128.0 + 100.0 * std::sin(2.0 * M_PI * kToneHz * static_cast<double>(i) / kSampleRateHz)));
  }
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Runs VOXTA on the sine with the given switch on the fast clock, rendering to `wav`.
bool Render(const std::string& voxta, const std::string& sample, const char* device_switch, const std::string& wav) {
  const std::string machine = "VOXTANE_MACHINE=clock=fast audio=wav:" + wav + " keys=3:Esc";
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    putenv(const_cast<char*>(machine.c_str()));
    if (std::freopen("/dev/null", "r", stdin) == nullptr || std::freopen("/dev/null", "w", stderr) == nullptr)
      _exit(126);
    std::vector<const char*> args = {voxta.c_str(), sample.c_str(), "/S11025"};
    if (device_switch[0] != '\0') args.push_back(device_switch);
    args.push_back(nullptr);
    execv(voxta.c_str(), const_cast<char* const*>(args.data()));
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string error;
  if (argc >= 3 && std::strcmp(argv[1], "--analyse") == 0) {
    Wav wav;
    Figures f;
    const double carrier_hz = argc > 3 ? std::atof(argv[3]) : kPitClockHz / 75;
    if (!ReadWav(argv[2], wav, error) || !Analyse(wav, carrier_hz, f, error)) {
      std::fprintf(stderr, "fidelity: %s\n", error.c_str());
      return 1;
    }
    PrintHeader();
    Print(argv[2], f);
    return 0;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: fidelity VOXTA [OUT_DIR]  |  fidelity --analyse WAV [TIMER_HZ]\n");
    return 2;
  }
  const std::string voxta = argv[1];
  std::string dir = argc > 2 ? argv[2] : "";
  char scratch[] = "/tmp/voxtane-fidelity.XXXXXX";
  if (dir.empty()) {
    if (!mkdtemp(scratch)) {
      std::perror("fidelity: mkdtemp");
      return 1;
    }
    dir = scratch;
  }
  const std::string sample = dir + "/sine1k_11025.raw";
  if (!WriteSine(sample)) {
    std::fprintf(stderr, "fidelity: cannot write %s\n", sample.c_str());
    return 1;
  }
  struct Device {
    const char* name;
    const char* device_switch;
    double timer_hz;  // the carrier: the tick rate the device plays at
  };
  const Device devices[] = {
      {"PC speaker (/0)", "/0", kPitClockHz / 75},
      {"COVOX LPT1 (/1)", "/1", kPitClockHz / 75},
      {"Sound Blaster", "", kPitClockHz / 108},
      {"DAC card 300h (/3)", "/3", kPitClockHz / 75},
  };
  std::printf("1 kHz sine, 8-bit at 11025 Hz, played at /S11025; rendered at 48000 Hz into %s\n", dir.c_str());
  PrintHeader();
  int failures = 0;
  for (const Device& device : devices) {
    const std::string wav_path =
        dir + "/" + (device.device_switch[0] ? std::string(device.device_switch + 1) : "blaster") + ".wav";
    Wav wav;
    Figures f;
    if (!Render(voxta, sample, device.device_switch, wav_path) || !ReadWav(wav_path, wav, error) ||
        !Analyse(wav, device.timer_hz, f, error)) {
      std::printf(
          "%-22s failed: %s\n", device.name, error.empty() ? "the program did not end with code 0" : error.c_str());
      ++failures;
      continue;
    }
    Print(device.name, f);
  }
  return failures == 0 ? 0 : 1;
}
