#pragma once
// A fresh machine on a temporary folder of fixture files, for the disk layer, the recognition
// and the VOC report. The folder is the current directory while a test runs.
#include <stdlib.h>

#include <cctype>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "platform/host/files/host_file_system.h"
#include "platform/machine/machine.h"

namespace samples_test {

using Bytes = std::vector<std::uint8_t>;

// Records what the program writes: DOS standard output, and the console's lines as plain text.
struct RecordingHost : pc::HostConsole {
  std::string standard_output;
  std::vector<std::string> lines;
  void StandardOutput(std::string_view text) override { standard_output += text; }
  void PlainLine(std::string_view line) override { lines.emplace_back(line); }
};

// Forwards to the host file system and remembers the size of every read asked for.
struct CountingFiles : pc::FileSystem {
  host::HostFileSystem inner;
  std::vector<std::size_t> reads;
  std::string ExpandPath(std::string_view p) const override { return inner.ExpandPath(p); }
  std::string CurrentDirectory() const override { return inner.CurrentDirectory(); }
  pc::DosError FindFirst(std::string_view p, std::uint8_t a, pc::FindRecord& f) override {
    return inner.FindFirst(p, a, f);
  }
  pc::DosError Open(std::string_view n, std::uint8_t m, std::uint16_t& h) override { return inner.Open(n, m, h); }
  pc::DosError Read(std::uint16_t h, std::span<std::uint8_t> b, std::uint16_t& r) override {
    reads.push_back(b.size());
    return inner.Read(h, b, r);
  }
  pc::DosError Seek(std::uint16_t h, std::int32_t o, std::uint8_t origin, std::uint32_t& p) override {
    return inner.Seek(h, o, origin, p);
  }
  pc::DosError Close(std::uint16_t h) override { return inner.Close(h); }
  std::string HostPath(std::string_view p) const override { return inner.HostPath(p); }
};

class SamplesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vox_samples_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = std::filesystem::canonical(pattern);
    old_cwd_ = std::filesystem::current_path();
    std::filesystem::current_path(root_);
    MakeMachine({});
  }
  void TearDown() override {
    machine_.reset();
    std::filesystem::current_path(old_cwd_);
    std::filesystem::remove_all(root_);
  }

  void MakeMachine(std::vector<pc::ScheduledKey> keys) {
    machine_.reset();
    pc::MachineSettings settings;
    settings.clock = pc::ClockMode::kFast;
    settings.memory_bytes = 1 << 20;
    settings.keys = std::move(keys);
    machine_ = std::make_unique<pc::Machine>(settings, files_, pc::DosSetup{"", "C:\\TOOLS\\VOXTA.EXE", {}}, &host_);
  }

  void WriteFile(const std::string& name, const Bytes& content) {
    std::filesystem::create_directories((root_ / name).parent_path());
    std::ofstream out(root_ / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  }

  // The exit code when `body` ends the program, nothing when it returns.
  static std::optional<int> EndCode(const std::function<void()>& body) {
    try {
      body();
    } catch (const pc::ProgramEnd& end) {
      return end.code;
    }
    return std::nullopt;
  }

  // The current directory as DOS expansion gives it, written out from the host path.
  std::string DosCurrentDirectory() const {
    std::string dos = "C:" + root_.string() + "/";
    for (char& c : dos) c = c == '/' ? '\\' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return dos;
  }

  std::filesystem::path root_;
  std::filesystem::path old_cwd_;
  CountingFiles files_;
  RecordingHost host_;
  std::unique_ptr<pc::Machine> machine_;
};

// Little-endian pieces of fixture files.
inline void Put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void Put24(Bytes& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
}
inline void Put32(Bytes& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}
inline Bytes Concat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}
inline void PutText(Bytes& out, std::string_view text) {
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));  // (insert trips a GCC 12 false warning)
}

// A 44-byte canonical WAVE header of 8-bit mono sound at rate_hz, `data_bytes` of sound after it.
inline Bytes WaveFile(std::uint32_t rate_hz, std::uint32_t data_bytes = 0, std::string_view riff = "RIFF") {
  Bytes out;
  PutText(out, riff);
  Put32(out, 36 + data_bytes);
  PutText(out, "WAVEfmt ");
  Put32(out, 16);
  Put16(out, 1);  // PCM
  Put16(out, 1);  // mono
  Put32(out, rate_hz);
  Put32(out, rate_hz);  // bytes per second
  Put16(out, 1);        // block align
  Put16(out, 8);        // bits per sample
  PutText(out, "data");
  Put32(out, data_bytes);
  out.resize(out.size() + data_bytes, 0x80);
  return out;
}

// The 26-byte header of a Creative Voice File with the first block right behind it.
inline Bytes VocHeader(std::uint16_t version = 0x010A,
                       std::optional<std::uint16_t> code = std::nullopt,
                       std::uint16_t first_block = 0x1A) {
  Bytes out;
  PutText(out, "Creative Voice File\x1A");
  Put16(out, first_block);
  Put16(out, version);
  Put16(out, code ? *code : static_cast<std::uint16_t>(~version + 0x1234));
  return out;
}

// One data block: type, 3-byte length of the body, body.
inline void PutBlock(Bytes& out, std::uint8_t type, const Bytes& body) {
  out.push_back(type);
  Put24(out, static_cast<std::uint32_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
}
inline void PutSound(Bytes& out, std::uint8_t time_constant, std::uint8_t packing = 0, std::size_t sound_bytes = 4) {
  Bytes body{time_constant, packing};
  body.resize(2 + sound_bytes, 0x80);
  PutBlock(out, 1, body);
}

}  // namespace samples_test
