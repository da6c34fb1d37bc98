#pragma once
// The file a fuzz target writes each input to: one temporary folder for the whole run, made at
// the first call, with the file `file_name` in it; both go when the fuzzer exits.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// `folder_pattern` ends in XXXXXX (mkdtemp). Call it with the same arguments every time.
inline const std::string& InputFilePath(const char* folder_pattern, const char* file_name) {
  static const std::string path = [&] {
    std::string pattern = folder_pattern;
    if (mkdtemp(pattern.data()) == nullptr) abort();
    return pattern + "/" + file_name;
  }();
  static const bool cleanup = [] {
    return std::atexit([] {
             std::remove(path.c_str());
             rmdir(path.substr(0, path.rfind('/')).c_str());
           }) == 0;
  }();
  (void)cleanup;
  return path;
}

}  // namespace fuzz
