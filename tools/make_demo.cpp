// make_demo <out_dir>: writes demo.voc and demo.wav, a short tune of our own composed from
// scratch, as 8-bit unsigned mono samples at 11025 Hz. The output is the same bytes every run.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace vox::demo {

constexpr std::uint32_t kDemoRateHz = 11025;
// VOC time constant: 256 - 1000000 / 11025, rounded.
constexpr std::uint8_t kDemoTimeConstant = 165;
constexpr double kSecondsPerEighth = 0.25;  // 120 beats a minute
constexpr double kDemoSeconds = 5.0;
constexpr char kDemoText[] = "Voxtane demo tune";

struct Note {
  int midi;       // 60 is middle C
  double start;   // in eighths
  double length;  // in eighths
  double ring;    // seconds the note sounds on after its length
  double amplitude;
  double duty;     // pulse width of the tone, 0..1
  double decay_s;  // seconds to fall by 60 dB
};

// Two bars: a melody in eighths over a bass in quarters, C G | F G | Dm C | G C.
std::vector<Note> DemoScore() {
  std::vector<Note> notes;
  const int melody[] = {76, 79, 84, 79, 81, 79, 76, 74, 77, 81, 79, 76, 74, 71};
  for (int i = 0; i < 14; ++i) {
    notes.push_back(Note{melody[i], static_cast<double>(i), 1.0, 0.35, 0.42, 0.30, 0.9});
  }
  notes.push_back(Note{72, 14.0, 2.0, 0.95, 0.46, 0.30, 1.4});  // the closing C rings out
  const int bass[] = {48, 55, 41, 43, 50, 48, 43, 48};
  for (int i = 0; i < 8; ++i) {
    const bool last = i == 7;
    notes.push_back(Note{bass[i], 2.0 * i, 2.0, last ? 0.95 : 0.1, 0.34, 0.5, last ? 1.6 : 1.2});
  }
  return notes;
}

double NoteHz(int midi) {
  constexpr double kSemitone = 1.0594630943592953;  // 2^(1/12)
  double hz = 440.0;
  for (int n = midi; n > 69; --n) hz *= kSemitone;
  for (int n = midi; n < 69; ++n) hz /= kSemitone;
  return hz;
}

// The band-limiting correction for a step at phase 0 of a waveform (polyBLEP).
double Blep(double phase, double step) {
  if (phase < step) {
    const double t = phase / step;
    return t + t - t * t - 1.0;
  }
  if (phase > 1.0 - step) {
    const double t = (phase - 1.0) / step;
    return t * t + t + t + 1.0;
  }
  return 0.0;
}

// A plucked pulse tone: band-limited pulse, a low-pass that closes as the note decays (bright
// attack, mellow tail), exponential decay and a short fade at the end against clicks.
void AddNote(const Note& note, std::vector<double>& mix) {
  const double rate = kDemoRateHz;
  const std::size_t first = static_cast<std::size_t>(note.start * kSecondsPerEighth * rate);
  const std::size_t length = static_cast<std::size_t>((note.length * kSecondsPerEighth + note.ring) * rate);
  const double step = NoteHz(note.midi) / rate;
  // Per-sample factors: amplitude down 60 dB in decay_s, brightness settling ten times faster.
  const double decay = std::pow(10.0, -3.0 / (note.decay_s * rate));
  const double brightness_decay = std::pow(decay, 10.0);
  const std::size_t attack = static_cast<std::size_t>(0.004 * rate);
  const std::size_t fade = static_cast<std::size_t>(0.03 * rate);
  double phase = 0.0, envelope = 1.0, brightness = 1.0, filtered = 0.0;
  for (std::size_t n = 0; n < length && first + n < mix.size(); ++n) {
    double pulse = phase < note.duty ? 1.0 : -1.0;
    pulse += Blep(phase, step);
    double falling = phase + 1.0 - note.duty;
    if (falling >= 1.0) falling -= 1.0;
    pulse -= Blep(falling, step);
    pulse -= 2.0 * note.duty - 1.0;  // the pulse's mean: a narrow pulse would thump at each note
    const double coefficient = 0.12 + 0.78 * brightness;
    filtered += coefficient * (pulse - filtered);
    double gain = envelope * note.amplitude;
    if (n < attack) gain *= static_cast<double>(n) / attack;
    if (length - n < fade) gain *= static_cast<double>(length - n) / fade;
    mix[first + n] += gain * filtered;
    phase += step;
    if (phase >= 1.0) phase -= 1.0;
    envelope *= decay;
    brightness *= brightness_decay;
  }
}

std::vector<std::uint8_t> ComposeDemoTune() {
  std::vector<double> mix(static_cast<std::size_t>(kDemoSeconds * kDemoRateHz), 0.0);
  for (const Note& note : DemoScore()) AddNote(note, mix);
  // A soft echo a dotted quarter later gives the room some air.
  const std::size_t delay = static_cast<std::size_t>(3 * kSecondsPerEighth * kDemoRateHz);
  for (std::size_t n = mix.size(); n-- > delay;) mix[n] += 0.22 * mix[n - delay];
  double peak = 0.0;
  for (double v : mix) peak = std::max(peak, std::fabs(v));
  const double scale = peak > 0.0 ? 0.85 / peak : 0.0;
  // The last 20 ms fade to the centre so the loop in the VOC file joins without a click.
  const std::size_t tail = static_cast<std::size_t>(0.02 * kDemoRateHz);
  std::vector<std::uint8_t> samples(mix.size());
  for (std::size_t n = 0; n < mix.size(); ++n) {
    double v = mix[n] * scale;
    if (mix.size() - n <= tail) v *= static_cast<double>(mix.size() - n - 1) / tail;
    const long byte = std::lround(128.0 + 127.0 * v);
    samples[n] = static_cast<std::uint8_t>(std::clamp(byte, 0L, 255L));
  }
  return samples;
}

void PutLe16(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void PutLe24(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutLe16(out, value & 0xFFFF);
  out.push_back(static_cast<std::uint8_t>(value >> 16));
}

void PutLe32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  PutLe16(out, value & 0xFFFF);
  PutLe16(out, value >> 16);
}

void PutText(std::vector<std::uint8_t>& out, const char* text) {
  for (; *text; ++text) out.push_back(static_cast<std::uint8_t>(*text));
}

// A Creative Voice File: the 26-byte header, then text, marker, repeat start (once more, so
// two passes), the sound data, repeat end and the end marker.
std::vector<std::uint8_t> BuildDemoVoc(const std::vector<std::uint8_t>& samples) {
  constexpr std::uint16_t kVersion = 0x010A;
  std::vector<std::uint8_t> out;
  PutText(out, "Creative Voice File");
  out.push_back(0x1A);
  PutLe16(out, 26);  // offset of the first block
  PutLe16(out, kVersion);
  PutLe16(out, static_cast<std::uint16_t>(~kVersion + 0x1234));

  out.push_back(5);  // text, zero-terminated
  PutLe24(out, sizeof kDemoText);
  PutText(out, kDemoText);
  out.push_back(0);

  out.push_back(4);  // marker
  PutLe24(out, 2);
  PutLe16(out, 1);

  out.push_back(6);  // repeat start: count 1 plays the loop twice
  PutLe24(out, 2);
  PutLe16(out, 1);

  out.push_back(1);  // sound data: time constant, packing 0 (8-bit unpacked), the samples
  PutLe24(out, static_cast<std::uint32_t>(samples.size() + 2));
  out.push_back(kDemoTimeConstant);
  out.push_back(0);
  out.insert(out.end(), samples.begin(), samples.end());

  out.push_back(7);  // repeat end
  PutLe24(out, 0);

  out.push_back(0);  // end marker
  return out;
}

// The canonical 44-byte RIFF/WAVE header, 8-bit unsigned mono.
std::vector<std::uint8_t> BuildDemoWav(const std::vector<std::uint8_t>& samples) {
  const auto data_bytes = static_cast<std::uint32_t>(samples.size());
  std::vector<std::uint8_t> out;
  PutText(out, "RIFF");
  PutLe32(out, 36 + data_bytes + (data_bytes & 1));
  PutText(out, "WAVEfmt ");
  PutLe32(out, 16);
  PutLe16(out, 1);  // PCM
  PutLe16(out, 1);  // mono
  PutLe32(out, kDemoRateHz);
  PutLe32(out, kDemoRateHz);  // bytes per second
  PutLe16(out, 1);            // bytes per frame
  PutLe16(out, 8);            // bits per sample
  PutText(out, "data");
  PutLe32(out, data_bytes);
  out.insert(out.end(), samples.begin(), samples.end());
  if (data_bytes & 1) out.push_back(0x80);  // chunks are padded to even sizes
  return out;
}

bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes, std::string* error) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) {
    *error = "cannot write " + path.string();
    return false;
  }
  return true;
}

bool WriteDemoFiles(const std::string& out_dir, std::string* error) {
  std::error_code code;
  std::filesystem::create_directories(out_dir, code);
  if (code) {
    *error = "cannot create " + out_dir + ": " + code.message();
    return false;
  }
  const std::vector<std::uint8_t> samples = ComposeDemoTune();
  const std::filesystem::path dir(out_dir);
  return WriteFile(dir / "demo.voc", BuildDemoVoc(samples), error) &&
         WriteFile(dir / "demo.wav", BuildDemoWav(samples), error);
}

}  // namespace vox::demo

#ifndef VOXTANE_MAKE_DEMO_NO_MAIN
int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo <out_dir>\n");
    return 2;
  }
  std::string error;
  if (!vox::demo::WriteDemoFiles(argv[1], &error)) {
    std::fprintf(stderr, "make_demo: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
#endif
