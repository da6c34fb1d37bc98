#pragma once
// The host without a live screen: console lines go to standard error as plain text, standard
// output is the process's, and keys come from standard input, decoded like a terminal's.
#include <cstdint>
#include <string>

#include "platform/host/terminal/key_decoder.h"
#include "platform/host/write_all.h"
#include "platform/machine/host.h"

namespace pc {
class Machine;
}

namespace host {

class StdioHost : public pc::HostConsole {
 public:
  StdioHost();
  void Poll(pc::Machine& machine) override;
  void WaitForInput(pc::Machine& machine, std::chrono::milliseconds timeout) override;
  bool InputEnded() const override { return input_ended_; }
  void StandardOutput(std::string_view text) override;
  void PlainLine(std::string_view line) override;
  // Why standard output could not be written ("No space left on device"), the first time it
  // failed; empty while all of it went out. The program runs on: its end reports it.
  const std::string& StandardOutputProblem() const { return standard_output_problem_; }

 private:
  void ReadInput(pc::Machine& machine, int timeout_ms);
  bool InputInTheBackground() const;

  KeyDecoder decoder_;
  bool input_ended_ = false;
  bool input_is_terminal_ = false;
  std::string standard_output_problem_;
};

}  // namespace host
