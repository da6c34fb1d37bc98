/*
 * Writes the program's fixed text screens to the emulated machine's console, with Line as the
 * common way out. The build picks the order of the key hints, the program name and switches in the
 * usage text, and whether the usage text ends the program. UsageSequence chains the other writers
 * with pauses between them and finishes in the info screen, which halts with exit code 0. Pauses
 * go through a replaceable wait, so the sequence does not depend on how the user answers.
 */
#include "config/fixed_screens.h"

#include <string>

namespace vox {

namespace {

constexpr std::string_view kDeviceLine = "PCSpeaker, COVOX and SoundBlaster Supported";

constexpr std::string_view kKeyLines[] = {
    "Enter            - Stop/Play Music",
    "PgUp/PgDown      - Tape Back/Forward",
    "Home             - Tape Home",
    "Left/Right Arrow - Increase/Decrease Speed",
    "Down Arrow       - Default Speed",
    "0..5             - Sound Device",
};
// Kept apart from kKeyLines because the file-manager build lists these two keys in the opposite
// order.
constexpr std::string_view kExitKeyLine = "Esc              - Exit";
constexpr std::string_view kShellKeyLine = "D                - Dos Shell";

constexpr std::string_view kDacLines[] = {
    "    Program  plays  samples  on  digit2analog  converter:",
    "COVOX, a simple device connecting Your PC &  Your  Hi-Fi.",
    "You  can buy it or made yourself, it is very easy.  COVOX",
    "contain 8 resistors and  plug  for  LPT port.  It receive",
    "digital signal from LPT port.",
};
constexpr std::string_view kAlsoPlaysLine = ">>>  Now also plays on PC Speaker and Sound Blaster.  <<<";
constexpr std::string_view kTermsLines[] = {
    "    Voxtane is free software under the MIT licence:  You",
    "may use, copy, change and share it; it has no warranty.",
};
constexpr std::string_view kSuggestionLines[] = {
    "    This  program  is  under continuous  development.  If",
    "You have  any  suggestions  or  questions, please contact",
    "directly me:",
};
constexpr std::string_view kContactLines[] = {
    "  The Voxtane project",
    "  Report problems: the Voxtane project's issue tracker",
    "  Suggestions and questions: the same issue tracker",
    "  Source code and licence text: the project's repository",
    "  Please name the program, its version and its switches",
};

constexpr std::string_view kOutputLines[] = {
    "  Output to D/A on: /0 - PC Speaker",
    "                    /1 - LPT1 (default)",
    "                    /2 - LPT2",
    "                    /3 - Proto Card at address 300h",
    "                    /Pxxx - Port number (20..3FFh)",
    "                    -No switch for SBlaster (autodetect!)",
    "      /Sxxxx - Sample speed in Hz (1000 to 55000)",
    "      /Rxx   - Repeat sample xx times (1 to 255)",
};
constexpr std::string_view kMouseLine = "      /M     - Mouse control";
constexpr std::string_view kQuietLines[] = {
    "      /Q     - Quiet Mode - No Display",
    "      /QH    - No HotKeys Hints Display",
};
constexpr std::string_view kShellLines[] = {
    "      /Fxxxx - Carrier Frequency in Hz (1000 to 25000)",
    "      /I     - call old clock Interrupt int08h",
    "      /D     - Dos Shell",
    "      /C=command - Execute command",
    "      /Bxxxx - Buffer size for sample in bytes (use with /D or /C)",
};
constexpr std::string_view kScopeLine = "      /O     - wide oscilloscope (only in graph version)";

}  // namespace

// The default wait captures this object's address, so a copy would still run the wait of the
// original. The parameter list is held by reference, so a settings file name set after
// construction still shows up in the usage text.
FixedScreens::FixedScreens(pc::Machine& machine, Build build, const ParamList& params)
    : machine_(machine), build_(build), params_(params), wait_([this] { WaitForKey(); }) {}

void FixedScreens::Line(std::string_view text) { machine_.console().WriteLine(text); }

void FixedScreens::WriteBanner() {
  // The string_views become std::string first, since the pieces are joined with +.
  Line(std::string(kProductName) + " for Multimedia  ver. " + std::string(kProductVersion));
  Line(kDeviceLine);
  Line(kCreditLine);
  Line();
}

void FixedScreens::WriteKeyHelp() {
  for (std::string_view line : kKeyLines) Line(line);
  if (build_ == Build::kFileManager) {
    Line(kShellKeyLine);
    Line(kExitKeyLine);
  } else {
    Line(kExitKeyLine);
    Line(kShellKeyLine);
  }
  Line();
}

void FixedScreens::WriteInfoScreen() {
  for (std::string_view line : kDacLines) Line(line);
  Line();
  Line(kAlsoPlaysLine);
  Line();
  for (std::string_view line : kTermsLines) Line(line);
  Line();
  for (std::string_view line : kSuggestionLines) Line(line);
  Line();
  for (std::string_view line : kContactLines) Line(line);
  // The function is declared noreturn, so this call has to stay its last step.
  machine_.runtime().Halt(0);
}

void FixedScreens::WriteUsage() {
  const bool file_manager = build_ == Build::kFileManager;
  const std::string program = file_manager ? "DIRVOX" : "VOXTA";
  Line("Usage:    " + program + " voxta.ext [/n]");
  Line("          " + program + " /?  - for info");
  for (std::string_view line : kOutputLines) Line(line);
  if (file_manager) {
    Line(kMouseLine);
  } else {
    for (std::string_view line : kQuietLines) Line(line);
  }
  for (std::string_view line : kShellLines) Line(line);
  if (!file_manager) Line(kScopeLine);
  Line("Switches can be specified both at command line and in " + params_.SettingsFileName + " file");
  // The file-manager build must come back from here, because UsageSequence goes on with a pause
  // and the key list.
  if (!file_manager) machine_.runtime().Halt(0);
}

void FixedScreens::PauseForKey() {
  Line();
  Line("  Press any key to continue...");
  // Calls the stored wait and not WaitForKey, so that a replacement takes effect; it must not be
  // empty, as calling an empty std::function throws.
  wait_();
  Line();
}

void FixedScreens::DiscardKey() {
  pc::Console& console = machine_.console();
  // Left unread, the scan code would count as a key of its own and answer the next pause.
  if (console.ReadKey() == 0) console.ReadKey();  // an extended key comes as 0 and its scan code
}

// Draining first keeps earlier typing from skipping the pause: with two keys waiting, the loop
// drops both and the last call waits for a third.
void FixedScreens::WaitForKey() {
  pc::Console& console = machine_.console();
  // KeyPressed also answers true once no key can come any more; only real keys are discarded.
  while (console.KeyPressed() && machine_.bios().PeekKey()) DiscardKey();
  DiscardKey();  // ReadKey waits for the key
}

// Relies on WriteUsage returning, which it does in the file-manager build alone. Banner (4 lines),
// usage (17) and the pause's blank line and prompt (2) make 23 rows, so all are still visible on a
// 25-row screen when the wait begins.
void FixedScreens::UsageSequence() {
  WriteBanner();
  WriteUsage();
  PauseForKey();
  Line("Active keys:");
  Line();
  WriteKeyHelp();
  PauseForKey();
  WriteInfoScreen();
}

}  // namespace vox
