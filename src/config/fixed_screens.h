#pragma once
// The fixed screens written in text mode before a sample plays: the banner, the key hints, the
// info screen (the answer to the help switch) and the usage screen, and the file-manager
// build's longer usage sequence with its waits for a key.
#include <functional>
#include <string_view>

#include "config/build.h"
#include "config/param_list.h"

namespace pc {
class Machine;
}

namespace vox {

inline constexpr std::string_view kProductName = "Voxtane";
inline constexpr std::string_view kProductVersion = "0.99.04";
// Shown in the banner, the file-manager build's banner window and the graphic screen (behind
// "Voxtane, "), so it stays short enough for all three.
inline constexpr std::string_view kCreditLine = "Free software by the Voxtane developers, MIT licence";

class FixedScreens {
 public:
  FixedScreens(pc::Machine& machine, Build build, const ParamList& params);

  void WriteBanner();
  void WriteKeyHelp();
  [[noreturn]] void WriteInfoScreen();
  // Ends the program with exit code 0, except in the file-manager build, whose usage sequence
  // goes on after it.
  void WriteUsage();
  // An empty line, the prompt, a wait for a key (or a click, once the mouse module supplies
  // the wait), an empty line.
  void PauseForKey();
  // The file-manager build's answer to a start without a sample file: banner, usage, a pause,
  // the key list, a pause, the info screen.
  [[noreturn]] void UsageSequence();

  // The wait used by PauseForKey. The default waits for a key only: it discards the keys that
  // are already waiting, waits for one and discards it. The mouse module replaces it with its
  // wait for a key or a click.
  void SetWaitProcedure(std::function<void()> wait) { wait_ = std::move(wait); }
  void WaitForKey();

 private:
  void Line(std::string_view text = {});
  void DiscardKey();

  pc::Machine& machine_;
  Build build_;
  const ParamList& params_;
  std::function<void()> wait_;
};

}  // namespace vox
