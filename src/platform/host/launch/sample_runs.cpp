/*
 * Asks the file system about each word twice, first to collect the positions of the files, then to
 * build one argument list around each.
 */
#include "platform/host/launch/sample_runs.h"

#include <sys/stat.h>

#include <cstddef>

namespace host {

namespace {

bool Exists(const std::string& path, bool regular_only) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && (S_ISREG(info.st_mode) || (!regular_only && S_ISDIR(info.st_mode)));
}

// An absolute path such as /tmp/a.wav begins like a switch, so whatever exists on disk counts as a
// plain word.
bool IsSwitch(const std::string& word) {
  return !word.empty() && (word[0] == '/' || word[0] == '-') && !Exists(word, false);
}

}  // namespace

std::vector<std::vector<std::string>> ArgumentsOfEachRun(const std::vector<std::string>& arguments) {
  std::vector<std::size_t> files;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (IsSwitch(arguments[i])) continue;
    if (!Exists(arguments[i], true)) return {arguments};
    files.push_back(i);
  }
  if (files.size() < 2) return {arguments};
  std::vector<std::vector<std::string>> runs;
  for (const std::size_t file : files) {
    std::vector<std::string> run;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      // Compares positions, not text, so a file named twice gets two runs of one file each.
      if (i == file || IsSwitch(arguments[i])) run.push_back(arguments[i]);
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace host
