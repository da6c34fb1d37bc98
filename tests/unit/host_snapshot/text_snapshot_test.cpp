// snapshot=FILE: the text screen written whole or not at all.
#include "platform/host/files/text_snapshot.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "unit/machine/machine_fixture.h"

namespace {

std::string Contents(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TextSnapshot, AWriteThatFailsLeavesTheFileAsItWas) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("voxtane_text_snapshot_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  machine_test::TestPc pc;
  pc.machine.console().WriteLine("Playing: SONG.VOC");
  struct Case {
    const char* name;
    const char* before;  // null: no file there before
  };
  for (const Case& c : {Case{"new.txt", nullptr}, Case{"old.txt", "the screen before\n"}}) {
    const std::filesystem::path path = dir / c.name;
    if (c.before) std::ofstream(path) << c.before;
    // A disk that takes no byte: a file size limit of 0 makes every write to a file fail.
    const pid_t child = ::fork();
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_FSIZE, &none);
      std::string why;
      const bool written = host::WriteTextSnapshot(pc.machine, path.string(), &why);
      ::_exit(!written && why == "File too large" ? 0 : 1);
    }
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << c.name << ": the write did not fail as the disk did";
    if (c.before) {
      EXPECT_EQ(Contents(path), c.before) << c.name;
    } else {
      EXPECT_FALSE(std::filesystem::exists(path)) << c.name;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), c.before ? 1 : 0) << c.name << ": a part left";
    // With room it is written whole, over the old file.
    ASSERT_TRUE(host::WriteTextSnapshot(pc.machine, path.string())) << c.name;
    EXPECT_EQ(Contents(path).substr(0, 18), "Playing: SONG.VOC\n") << c.name;
    std::filesystem::remove(path);
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
