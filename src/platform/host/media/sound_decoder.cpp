#include "platform/host/media/sound_decoder.h"

#include <sndfile.h>
#include <soxr.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <memory>
#include <numeric>
#include <string_view>
#include <thread>

namespace host {

namespace {

constexpr sf_count_t kChunkFrames = 8192;
// Below this many frames a part costs more to start than it saves.
constexpr sf_count_t kMinPartFrames = sf_count_t{1} << 19;
constexpr unsigned kMaxParts = 16;
// Input decoded before and after a part that is resampled, so that the filter has settled
// where the part's own output begins and ends.
constexpr sf_count_t kResampleMargin = 8192;

// libsndfile reads the descriptor through pread, so that every part has a position of its own.
// A size of 0 makes it a stream of no known size, which has no end to seek to.
struct Source {
  int fd;
  sf_count_t size;
  sf_count_t position = 0;
};

sf_count_t SourceLength(void* user) { return static_cast<Source*>(user)->size; }
sf_count_t SourceSeek(sf_count_t offset, int whence, void* user) {
  Source& s = *static_cast<Source*>(user);
  if (whence == SEEK_END && s.size == 0) return -1;
  const sf_count_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.position : s.size;
  if (base + offset < 0) return -1;
  s.position = base + offset;
  return s.position;
}
sf_count_t SourceRead(void* buffer, sf_count_t count, void* user) {
  Source& s = *static_cast<Source*>(user);
  sf_count_t done = 0;
  while (done < count) {
    const ssize_t got = ::pread(s.fd, static_cast<char*>(buffer) + done, static_cast<std::size_t>(count - done),
                                static_cast<off_t>(s.position + done));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    done += got;
  }
  s.position += done;
  return done;
}
sf_count_t SourceWrite(const void*, sf_count_t, void*) { return 0; }
sf_count_t SourceTell(void* user) { return static_cast<Source*>(user)->position; }

SF_VIRTUAL_IO kSourceIo{SourceLength, SourceSeek, SourceRead, SourceWrite, SourceTell};

// An open file of one part of the work.
class Reader {
 public:
  Reader(int fd, sf_count_t size) : source_{fd, size} { file_ = sf_open_virtual(&kSourceIo, SFM_READ, &info_, &source_); }
  ~Reader() {
    if (file_) sf_close(file_);
  }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  SNDFILE* file() const { return file_; }
  const SF_INFO& info() const { return info_; }

 private:
  Source source_;
  SF_INFO info_{};
  SNDFILE* file_ = nullptr;
};

std::string FormatName(int format) {
  const int major = format & SF_FORMAT_TYPEMASK;
  const int sub = format & SF_FORMAT_SUBMASK;
  switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
      return "WAVE";
    case SF_FORMAT_AIFF:
      return "AIFF";
    case SF_FORMAT_AU:
      return "AU";
    case SF_FORMAT_W64:
      return "Wave64";
    case SF_FORMAT_RF64:
      return "RF64";
    case SF_FORMAT_CAF:
      return "CAF";
    case SF_FORMAT_FLAC:
      return "FLAC";
    case SF_FORMAT_MPEG:
      return sub == SF_FORMAT_MPEG_LAYER_I ? "MP1" : sub == SF_FORMAT_MPEG_LAYER_II ? "MP2" : "MP3";
    case SF_FORMAT_OGG:
      return sub == SF_FORMAT_OPUS ? "Ogg Opus" : sub == SF_FORMAT_FLAC ? "Ogg FLAC" : "Ogg Vorbis";
    default: {
      SF_FORMAT_INFO known{};
      known.format = major;
      if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &known, sizeof known) == 0 && known.name) return known.name;
      return "sound file";
    }
  }
}

// The sample size as a user knows it; empty for a codec that has none (MP3, Vorbis, Opus).
std::string EncodingName(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
      return "8-bit";
    case SF_FORMAT_PCM_16:
      return "16-bit";
    case SF_FORMAT_PCM_24:
      return "24-bit";
    case SF_FORMAT_PCM_32:
      return "32-bit";
    case SF_FORMAT_FLOAT:
      return "32-bit float";
    case SF_FORMAT_DOUBLE:
      return "64-bit float";
    case SF_FORMAT_ULAW:
      return "u-law";
    case SF_FORMAT_ALAW:
      return "A-law";
    case SF_FORMAT_IMA_ADPCM:
      return "IMA ADPCM";
    case SF_FORMAT_MS_ADPCM:
      return "MS ADPCM";
    case SF_FORMAT_GSM610:
      return "GSM 6.10";
    default:
      return {};
  }
}

bool IsEightBit(int format) {
  const int sub = format & SF_FORMAT_SUBMASK;
  return sub == SF_FORMAT_PCM_S8 || sub == SF_FORMAT_PCM_U8;
}

// The dither of the sample at `index`: triangular, -1 to +1 steps, from a hash of the index.
float Dither(std::uint64_t index) {
  std::uint64_t z = index + 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  constexpr float kScale = 1.0f / 4294967296.0f;
  return static_cast<float>(z & 0xFFFFFFFFu) * kScale - static_cast<float>(z >> 32) * kScale;
}

// An MP3's length is the encoder's count only when its first frame says it (a Xing, Info or
// VBRI header); without one libsndfile guesses it from the first frame's bit rate, which a
// variable rate makes wrong.
bool MpegLengthKnown(int fd) {
  constexpr std::size_t kLook = 4096;
  std::vector<char> head(kLook);
  std::size_t at = 0;
  ssize_t got = ::pread(fd, head.data(), head.size(), 0);
  if (got < 10) return false;
  if (head[0] == 'I' && head[1] == 'D' && head[2] == '3') {  // skip the tag: its size in 7-bit bytes
    const auto byte = [&](std::size_t i) { return static_cast<std::size_t>(static_cast<unsigned char>(head[i]) & 0x7F); };
    at = 10 + (byte(6) << 21 | byte(7) << 14 | byte(8) << 7 | byte(9));
    got = ::pread(fd, head.data(), head.size(), static_cast<off_t>(at));
    if (got < 64) return false;
  }
  const std::string_view frame(head.data(), static_cast<std::size_t>(std::min<ssize_t>(got, 200)));
  return frame.find("Xing") != std::string_view::npos || frame.find("Info") != std::string_view::npos ||
         frame.find("VBRI") != std::string_view::npos;
}

// The whole job: where the output goes and how a part's input becomes it.
struct Job {
  int fd;
  sf_count_t file_size;
  int channels;
  std::uint32_t in_rate, out_rate;
  bool resample, dither;
  std::vector<std::uint8_t>* out;
  std::uint64_t max_out;  // the output never grows past this

  std::uint64_t OutIndex(sf_count_t frame) const {
    if (!resample) return static_cast<std::uint64_t>(frame);
    return static_cast<std::uint64_t>(frame) * out_rate / in_rate;
  }
};

struct Part {
  sf_count_t first = 0, last = 0;  // the input frames whose output this part writes
  bool to_end = false;             // `last` is only a limit: read until the file ends
  sf_count_t reached = 0;          // input frames read up to here (from `first` on)
  std::string error;               // libsndfile's complaint, when it gave one
};

class PartDecoder {
 public:
  PartDecoder(const Job& job, Part& part) : job_(job), part_(part) {}

  void Run() {
    Reader reader(job_.fd, job_.file_size);
    part_.reached = part_.first;
    if (!reader.file()) {
      part_.error = sf_strerror(nullptr);
      return;
    }
    out_first_ = job_.OutIndex(part_.first);
    out_last_ = std::min(job_.OutIndex(part_.last), job_.max_out);
    sf_count_t start = part_.first;
    sf_count_t stop = part_.last;
    if (job_.resample) {
      // Margins of whole resampling units, so that the output index of `start` is exact.
      const sf_count_t unit = job_.in_rate / std::gcd(job_.in_rate, job_.out_rate);
      const sf_count_t margin = (kResampleMargin + unit - 1) / unit * unit;
      start = std::max<sf_count_t>(0, start - margin);
      if (!part_.to_end) stop = std::min(reader.info().frames, stop + margin);
      soxr_error_t error = nullptr;
      const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
      const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_MQ, 0);
      const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
      resampler_ = soxr_create(job_.in_rate, job_.out_rate, 1, &error, &io, &quality, &runtime);
      if (!resampler_) {
        part_.error = error ? error : "the resampler cannot start";
        return;
      }
    }
    next_out_ = job_.OutIndex(start);
    if (start > 0 && sf_seek(reader.file(), start, SEEK_SET) != start) {
      part_.error = sf_strerror(reader.file());
      Finish();
      return;
    }
    const auto channels = static_cast<std::size_t>(job_.channels);
    std::vector<float> frames(static_cast<std::size_t>(kChunkFrames) * channels);
    std::vector<float> mono(static_cast<std::size_t>(kChunkFrames));
    sf_count_t at = start;
    while (at < stop) {
      const sf_count_t got = sf_readf_float(reader.file(), frames.data(), std::min(kChunkFrames, stop - at));
      if (got <= 0) break;
      const auto count = static_cast<std::size_t>(got);
      const float scale = 1.0f / static_cast<float>(channels);
      for (std::size_t i = 0; i < count; ++i) {
        float sum = 0;
        for (std::size_t c = 0; c < channels; ++c) sum += frames[i * channels + c];
        mono[i] = sum * scale;
      }
      Emit(mono.data(), count);
      at += got;
      if (part_.to_end && next_out_ >= job_.max_out) break;
    }
    part_.reached = std::min(at, part_.last);
    if (part_.reached < part_.last && sf_error(reader.file()) != SF_ERR_NO_ERROR)
      part_.error = sf_strerror(reader.file());
    Finish();
  }

  ~PartDecoder() {
    if (resampler_) soxr_delete(resampler_);
  }
  PartDecoder(const PartDecoder&) = delete;
  PartDecoder& operator=(const PartDecoder&) = delete;

 private:
  // Input frames of mono, in order: to the output, through the resampler when there is one.
  void Emit(const float* mono, std::size_t count) {
    if (!resampler_) {
      Store(mono, count);
      return;
    }
    std::size_t used = 0;
    do {
      std::size_t in_done = 0, out_done = 0;
      soxr_process(resampler_, mono + used, count - used, &in_done, resampled_, kResampledCapacity, &out_done);
      used += in_done;
      Store(resampled_, out_done);
      if (in_done == 0 && out_done == 0) break;
    } while (used < count);
  }

  // The resampler's last output, once the input has ended.
  void Finish() {
    if (!resampler_) return;
    for (int guard = 0; guard < 1 << 16; ++guard) {
      std::size_t out_done = 0;
      soxr_process(resampler_, nullptr, 0, nullptr, resampled_, kResampledCapacity, &out_done);
      if (out_done == 0) break;
      Store(resampled_, out_done);
    }
  }

  // Output samples at next_out_ on; only those of this part's own range are kept.
  void Store(const float* samples, std::size_t count) {
    std::vector<std::uint8_t>& out = *job_.out;
    for (std::size_t i = 0; i < count; ++i, ++next_out_) {
      if (next_out_ < out_first_ || next_out_ >= out_last_) continue;
      if (part_.to_end && next_out_ >= out.size()) out.resize(next_out_ + 1);
      float level = samples[i] * 128.0f + 128.0f;
      if (job_.dither) level += Dither(next_out_);
      level = std::floor(level + 0.5f);
      out[next_out_] = static_cast<std::uint8_t>(std::clamp(level, 0.0f, 255.0f));
    }
  }

  static constexpr std::size_t kResampledCapacity = 4096;
  const Job& job_;
  Part& part_;
  soxr_t resampler_ = nullptr;
  std::uint64_t out_first_ = 0, out_last_ = 0, next_out_ = 0;
  float resampled_[kResampledCapacity];
};

// What the file's header says, into `sound`: its format and encoding, rate and channels. False,
// with the problem said, when the rate or the channel count cannot be used.
bool DescribeSource(const SF_INFO& format, DecodedSound& sound) {
  sound.format = FormatName(format.format);
  sound.encoding = EncodingName(format.format);
  sound.source_rate_hz = format.samplerate > 0 ? static_cast<std::uint32_t>(format.samplerate) : 0;
  sound.channels = format.channels > 0 ? static_cast<std::uint32_t>(format.channels) : 0;
  if (sound.source_rate_hz == 0 || sound.channels == 0 || format.channels > 1024) {
    sound.problem = "its header gives no usable rate or channel count";
    return false;
  }
  return true;
}

// The parts of the work. A file of known length that can seek is cut into up to a part a core
// (each at least kMinPartFrames, on whole resampling units so that the parts' outputs join
// sample-exactly), and the output is sized for them; `sound.cut` says whether `max_in` cuts the
// file short. Any other is one part read to its end.
std::vector<Part> PlanParts(const SF_INFO& format,
                            bool length_known,
                            const Job& job,
                            sf_count_t max_in,
                            unsigned max_parts,
                            DecodedSound& sound) {
  std::vector<Part> parts;
  if (length_known && format.seekable) {
    const sf_count_t frames = std::min(format.frames, max_in);
    sound.cut = format.frames > max_in;
    const sf_count_t unit = job.resample ? sound.source_rate_hz / std::gcd(sound.source_rate_hz, sound.rate_hz) : 1;
    const unsigned cores = max_parts != 0 ? max_parts : std::max(1u, std::thread::hardware_concurrency());
    const auto count = std::clamp<sf_count_t>(frames / kMinPartFrames, 1, std::min(cores, kMaxParts));
    for (sf_count_t k = 0; k < count; ++k) {
      Part part;
      part.first = frames * k / count / unit * unit;
      part.last = k + 1 == count ? frames : frames * (k + 1) / count / unit * unit;
      parts.push_back(part);
    }
    job.out->resize(job.OutIndex(frames));
  } else {
    Part part;
    part.last = max_in;
    part.to_end = true;
    parts.push_back(part);
  }
  return parts;
}

// Every part decoded at once: the first on this thread, each other on a thread of its own.
void DecodeParts(const Job& job, std::vector<Part>& parts) {
  std::vector<std::thread> threads;
  std::vector<std::unique_ptr<PartDecoder>> decoders;
  for (Part& part : parts) decoders.push_back(std::make_unique<PartDecoder>(job, part));
  for (std::size_t k = 1; k < decoders.size(); ++k) threads.emplace_back([&decoders, k] { decoders[k]->Run(); });
  decoders[0]->Run();
  for (std::thread& thread : threads) thread.join();
}

// The output ends where the first part that came short stopped: what follows it has a gap
// before it. A part read to its end always ends the output where it stopped, and `sound.cut`
// with it; only an error before `max_in` makes that a problem.
void EndAtFirstShortPart(const std::vector<Part>& parts,
                         const Job& job,
                         sf_count_t max_in,
                         bool length_known,
                         DecodedSound& sound) {
  std::vector<std::uint8_t>& out = *job.out;
  for (const Part& part : parts) {
    if (part.to_end) {
      out.resize(std::min<std::uint64_t>(out.size(), job.OutIndex(part.reached)));
      sound.cut = part.reached >= max_in;
      if (!part.error.empty() && part.reached < max_in)
        sound.problem = "decoding stopped at " + PlayTimeText(static_cast<double>(part.reached) / sound.source_rate_hz) +
                        " (" + part.error + ")";
      return;
    }
    if (part.reached < part.last) {
      out.resize(job.OutIndex(part.reached));
      sound.cut = false;
      sound.problem = "decoding stopped at " + PlayTimeText(static_cast<double>(part.reached) / sound.source_rate_hz);
      if (length_known) sound.problem += " of " + PlayTimeText(sound.source_seconds);
      if (!part.error.empty()) sound.problem += " (" + part.error + ")";
      return;
    }
  }
}

}  // namespace

std::uint32_t ShownRate(std::uint32_t rate_hz) {
  if (rate_hz == 0) return kMinShownRateHz;
  if (rate_hz > kMaxShownRateHz) {
    std::uint32_t factor = 2;
    while (rate_hz / factor > kMaxShownRateHz) ++factor;
    return static_cast<std::uint32_t>(std::lround(static_cast<double>(rate_hz) / factor));
  }
  if (rate_hz < kMinShownRateHz) {
    std::uint32_t factor = 2;
    while (rate_hz * factor < kMinShownRateHz) ++factor;
    return rate_hz * factor;
  }
  return rate_hz;
}

DecodedSound DecodeSound(int fd, std::uint64_t max_samples, unsigned max_parts) {
  DecodedSound sound;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    sound.problem = "cannot be read";
    return sound;
  }
  Reader first(fd, info.st_size);
  if (!first.file()) {
    sound.problem = std::string("libsndfile cannot decode it (") + sf_strerror(nullptr) + ")";
    return sound;
  }
  const SF_INFO& format = first.info();
  if (!DescribeSource(format, sound)) return sound;
  // A length libsndfile could not learn (or a nonsensical one) means: read to the end. So does
  // an MP3's guessed one, and libsndfile, which stops at the length it has, is then given the
  // file as a stream of no known size, which it reads to its end.
  const bool guessed = (format.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && !MpegLengthKnown(fd);
  const bool length_known = !guessed && format.frames > 0 && format.frames < (sf_count_t{1} << 40);
  if (length_known) sound.source_seconds = static_cast<double>(format.frames) / sound.source_rate_hz;
  sound.rate_hz = ShownRate(sound.source_rate_hz);

  std::vector<std::uint8_t> out;
  const Job job{fd,
                guessed ? 0 : info.st_size,
                format.channels,
                sound.source_rate_hz,
                sound.rate_hz,
                sound.rate_hz != sound.source_rate_hz,
                !IsEightBit(format.format),
                &out,
                max_samples};
  // The input frames that fill max_samples.
  const auto max_in = static_cast<sf_count_t>(
      job.resample ? max_samples * sound.source_rate_hz / sound.rate_hz : max_samples);
  std::vector<Part> parts = PlanParts(format, length_known, job, max_in, max_parts, sound);
  DecodeParts(job, parts);
  EndAtFirstShortPart(parts, job, max_in, length_known, sound);
  sound.samples = std::move(out);
  sound.decoded = !sound.samples.empty();
  if (!sound.decoded && sound.problem.empty()) sound.problem = "it holds no sound";
  return sound;
}

}  // namespace host
