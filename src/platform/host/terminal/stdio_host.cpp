#include "platform/host/terminal/stdio_host.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "platform/host/cp437.h"
#include "platform/machine/machine.h"

namespace host {

namespace {
std::uint64_t MonotonicMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}
}  // namespace

StdioHost::StdioHost() {
  if (::fcntl(STDIN_FILENO, F_GETFL) < 0) input_ended_ = true;  // no standard input at all
  input_is_terminal_ = ::isatty(STDIN_FILENO);
}

// Standard input is a terminal whose foreground is another process group (`voxta x | cat &`):
// it is the shell's to read until the program comes to the foreground (a read would fail).
bool StdioHost::InputInTheBackground() const {
  if (!input_is_terminal_) return false;
  const pid_t group = ::tcgetpgrp(STDIN_FILENO);
  return group >= 0 && group != ::getpgrp();
}

void StdioHost::ReadInput(pc::Machine& machine, int timeout_ms) {
  if (input_ended_) return;
  if (InputInTheBackground()) {
    if (timeout_ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(timeout_ms));
    return;
  }
  pollfd fd{STDIN_FILENO, POLLIN, 0};
  const int wait = decoder_.HasPending() ? std::min<int>(timeout_ms, 5) : timeout_ms;
  if (::poll(&fd, 1, wait) > 0) {
    std::uint8_t buffer[256];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got > 0) {
      decoder_.Feed(std::span(buffer, static_cast<std::size_t>(got)), MonotonicMs());
    } else if (got == 0 || (errno != EAGAIN && errno != EINTR && !(errno == EIO && InputInTheBackground()))) {
      input_ended_ = true;
    }
  }
  decoder_.Flush(input_ended_ ? KeyDecoder::kEndOfInput : MonotonicMs());  // a lone ESC at the end is Esc
  const std::vector<std::uint8_t> codes = decoder_.TakeScanCodes();
  if (!codes.empty()) machine.keyboard().Type(codes);
}

void StdioHost::Poll(pc::Machine& machine) { ReadInput(machine, 0); }

void StdioHost::WaitForInput(pc::Machine& machine, std::chrono::milliseconds timeout) {
  ReadInput(machine, static_cast<int>(timeout.count()));
}

void StdioHost::StandardOutput(std::string_view text) {
  // In the host's letters: the code page's (a file name, a VOC file's text) in UTF-8; ASCII,
  // tabs and line ends as they are, other control codes as their glyphs, since standard output
  // may be a terminal (also through a pipe into a pager) and the text may come from a file.
  const int error = WriteAll(STDOUT_FILENO, PrintableUtf8FromCp437(text));
  if (error != 0 && standard_output_problem_.empty()) standard_output_problem_ = std::strerror(error);
}

void StdioHost::PlainLine(std::string_view line) {
  std::string text;
  for (const char c : line) AppendUtf8(text, Cp437ToUnicode(static_cast<std::uint8_t>(c)));
  text.push_back('\n');
  WriteAll(STDERR_FILENO, text);
}

}  // namespace host
