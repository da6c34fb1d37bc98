#pragma once
// What a pseudo-terminal's other side has been sent, read from its master end until nothing
// more comes for `quiet_ms`.
#include <poll.h>
#include <unistd.h>

#include <string>

namespace terminal_test {

inline std::string ReadUntilQuiet(int master, int quiet_ms) {
  std::string bytes;
  pollfd fd{master, POLLIN, 0};
  while (::poll(&fd, 1, quiet_ms) > 0) {
    char buffer[8192];
    const ssize_t got = ::read(master, buffer, sizeof buffer);
    if (got <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  return bytes;
}

}  // namespace terminal_test
