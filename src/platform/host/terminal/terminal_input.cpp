/*
 * Waits on the terminal and a wake descriptor together, and turns the bytes that arrive into scan
 * codes for the machine's keyboard and mouse reports queued for the caller. The decoder keeps an
 * unfinished sequence between calls, so Read has to be called again to settle it. Once the
 * terminal is lost, Read returns false at once; Forget does not clear that.
 */
#include "platform/host/terminal/terminal_input.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <span>

#include "platform/host/terminal/signal_bridge.h"
#include "platform/machine/machine.h"

namespace host {

namespace {

constexpr std::size_t kReadBytes = 4096;

std::uint64_t MonotonicMs() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

}  // namespace

bool TerminalInput::Read(
    int fd, int wake_fd, int timeout_ms, pc::Machine& machine, const std::function<bool()>& in_background) {
  if (lost_) return false;
  bool came = false;
  std::uint64_t now = MonotonicMs();
  if (decoder_.HasPending()) {
    const std::uint64_t deadline = decoder_.PendingDeadlineMs();
    // Sleep no longer than the pending sequence may wait: with a deadline of 1020 at time 1000, a
    // timeout of 100 becomes 20.
    timeout_ms =
        deadline <= now
            ? 0
            : static_cast<int>(std::min<std::uint64_t>(static_cast<std::uint64_t>(timeout_ms), deadline - now));
  }
  pollfd fds[2] = {{fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};  // poll skips a wake_fd of -1
  if (::poll(fds, 2, timeout_ms) > 0) {
    if (fds[1].revents) DrainHostSignalWake();
    // Tested before the hang-up flags, so bytes still queued at a hang-up are read first.
    if (fds[0].revents & POLLIN) {
      std::uint8_t buffer[kReadBytes];
      const ssize_t got = ::read(fd, buffer, sizeof buffer);
      now = MonotonicMs();
      if (got > 0) {
        decoder_.Feed(std::span(buffer, static_cast<std::size_t>(got)), now);
        came = true;
      } else if (got < 0 && errno == EIO && in_background && in_background()) {
        // Moved to the background since the poll: not ours to read until it comes back.
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        lost_ = true;  // hung up
      }
    } else if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) {
      lost_ = true;
    }
  }
  // Runs after a timeout too, or a lone pending key would wait for the next byte.
  decoder_.Flush(MonotonicMs());
  const std::vector<std::uint8_t> codes = decoder_.TakeScanCodes();
  if (!codes.empty()) machine.keyboard().Type(codes);
  // Taken even with reporting off, which drops them here.
  std::vector<MouseReport> reports = decoder_.TakeMouseReports();
  if (mouse_reporting_) {
    mouse_reports_.insert(mouse_reports_.end(), reports.begin(), reports.end());
    // Over the limit, the oldest reports go first.
    if (mouse_reports_.size() > kMaxMouseReports) {
      mouse_reports_.erase(mouse_reports_.begin(),
                           mouse_reports_.end() - static_cast<std::ptrdiff_t>(kMaxMouseReports));
    }
  }
  return came;
}

void TerminalInput::SetMouseReporting(bool on) {
  mouse_reporting_ = on;
  if (!on) mouse_reports_.clear();
}

std::vector<MouseReport> TerminalInput::TakeMouseReports() {
  std::vector<MouseReport> reports;
  reports.swap(mouse_reports_);
  return reports;
}

void TerminalInput::Forget() {
  decoder_ = KeyDecoder();
  mouse_reports_.clear();
}

}  // namespace host
