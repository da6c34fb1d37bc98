// Folder listings kept between look-ups: every change to a folder is seen, and an unchanged
// folder is not read again.
#include "platform/host/files/folder_listings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace host {
namespace {

namespace fs = std::filesystem;

std::vector<std::string> Sorted(const std::vector<std::string>* names) {
  std::vector<std::string> sorted = names ? *names : std::vector<std::string>{};
  std::sort(sorted.begin(), sorted.end());
  return sorted;
}

class FolderListingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vox_folder_listings_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    folder_ = root_ + "/music";
    fs::create_directory(folder_);
    Touch("a.voc");
    Touch("B.WAV");
  }
  void TearDown() override { fs::remove_all(root_); }

  void Touch(const std::string& name) const { std::ofstream(folder_ + "/" + name) << "x"; }

  // Until the coarse clock, which stamps the folder, has passed the second of its last change:
  // a listing read after that is settled for a store that asks for 0 seconds.
  void WaitUntilSettled() const {
    struct stat info {};
    ASSERT_EQ(stat(folder_.c_str(), &info), 0);
    const time_t changed = std::max(info.st_mtim.tv_sec, info.st_ctim.tv_sec);
    for (;;) {
      timespec now{};
      clock_gettime(CLOCK_REALTIME_COARSE, &now);
      if (now.tv_sec > changed) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  std::string root_;
  std::string folder_;
};

TEST_F(FolderListingsTest, AnUnchangedFolderIsReadOnceAndEveryChangeIsSeen) {
  FolderListings listings(0);
  WaitUntilSettled();
  EXPECT_EQ(Sorted(listings.Names(folder_)), (std::vector<std::string>{"B.WAV", "a.voc"}));
  EXPECT_EQ(Sorted(listings.Names(folder_)), (std::vector<std::string>{"B.WAV", "a.voc"}));
  EXPECT_EQ(listings.reads(), 1u);

  Touch("new.voc");  // added
  EXPECT_EQ(Sorted(listings.Names(folder_)), (std::vector<std::string>{"B.WAV", "a.voc", "new.voc"}));
  WaitUntilSettled();
  fs::rename(folder_ + "/a.voc", folder_ + "/A Song.voc");  // renamed
  EXPECT_EQ(Sorted(listings.Names(folder_)), (std::vector<std::string>{"A Song.voc", "B.WAV", "new.voc"}));
  fs::remove(folder_ + "/B.WAV");  // removed within the same second: read again, not kept
  EXPECT_EQ(Sorted(listings.Names(folder_)), (std::vector<std::string>{"A Song.voc", "new.voc"}));
  const std::size_t reads = listings.reads();
  EXPECT_EQ(Sorted(listings.Names(folder_)), (std::vector<std::string>{"A Song.voc", "new.voc"}));
  EXPECT_EQ(listings.reads(), reads + 1) << "a folder changed this second was taken from the store";
}

TEST_F(FolderListingsTest, AFolderReplacedUnderItsNameIsReadAgain) {
  FolderListings listings(0);
  WaitUntilSettled();
  ASSERT_EQ(Sorted(listings.Names(folder_)), (std::vector<std::string>{"B.WAV", "a.voc"}));
  // Another folder moved to the name, with the old one's times: its identity and its change time differ.
  const std::string other = root_ + "/other";
  fs::create_directory(other);
  std::ofstream(other + "/other.voc") << "x";
  struct stat old_info {};
  ASSERT_EQ(stat(folder_.c_str(), &old_info), 0);
  const timespec times[2] = {old_info.st_atim, old_info.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, other.c_str(), times, 0), 0);
  fs::rename(folder_, root_ + "/old");
  fs::rename(other, folder_);
  EXPECT_EQ(Sorted(listings.Names(folder_)), (std::vector<std::string>{"other.voc"}));
}

TEST_F(FolderListingsTest, AFolderThatCannotBeReadGivesItsError) {
  FolderListings listings;
  errno = 0;
  EXPECT_EQ(listings.Names(root_ + "/missing"), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(listings.Names(folder_ + "/a.voc"), nullptr);
  EXPECT_EQ(errno, ENOTDIR);
  // Gone after it was kept: not served from the store.
  ASSERT_NE(listings.Names(folder_), nullptr);
  fs::remove_all(folder_);
  EXPECT_EQ(listings.Names(folder_), nullptr);
  EXPECT_EQ(errno, ENOENT);
}

}  // namespace
}  // namespace host
