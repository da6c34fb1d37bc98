#pragma once
// Writing a whole text to a file descriptor. Inline: the media module has its own copy.
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <string_view>

namespace host {

// Writes all of `text` to a file descriptor, retrying short writes; 0, or the errno of the
// write that failed.
inline int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::write(fd, text.data(), text.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return 0;
}

}  // namespace host
