#pragma once
// What the terminal sends: key bytes decoded into the machine's keyboard, and mouse reports,
// kept while mouse reporting is on (at most kMaxMouseReports, the oldest dropped) until taken.
#include <cstddef>
#include <functional>
#include <vector>

#include "platform/host/terminal/key_decoder.h"

namespace pc {
class Machine;
}

namespace host {

class TerminalInput {
 public:
  static constexpr std::size_t kMaxMouseReports = 256;

  // Waits up to `timeout_ms` for bytes on `fd` (or a byte on `wake_fd`, the signal bridge's,
  // which ends the wait early), decodes them and types the keys into `machine`'s keyboard; a
  // lone ESC becomes Esc once its time is up. True when bytes came. A read that fails because
  // `in_background` says so is no hang-up; any other end of the input is (Lost).
  bool Read(int fd, int wake_fd, int timeout_ms, pc::Machine& machine, const std::function<bool()>& in_background);
  bool Lost() const { return lost_; }

  void SetMouseReporting(bool on);
  bool MouseReporting() const { return mouse_reporting_; }
  bool HasMouseReports() const { return !mouse_reports_.empty(); }
  std::vector<MouseReport> TakeMouseReports();

  // What was typed meanwhile (for a child) is not ours: half-read sequences and kept reports go.
  void Forget();

 private:
  KeyDecoder decoder_;
  std::vector<MouseReport> mouse_reports_;
  bool mouse_reporting_ = false;
  bool lost_ = false;
};

}  // namespace host
