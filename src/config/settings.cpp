#include "config/settings.h"

#include "util/text.h"

namespace vox {

namespace {

constexpr std::size_t kMaxShellCommandLength = 79;

constexpr char UpperCaseLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

Settings::Settings(pc::Machine& machine,
                   Build build,
                   ParamList& params,
                   DiskDrv& disk,
                   Recognition& recognition,
                   VocReport& report,
                   FixedScreens& screens)
    : machine_(machine),
      build_(build),
      params_(params),
      disk_(disk),
      recognition_(recognition),
      report_(report),
      screens_(screens) {}

void Settings::InitSettings() {
  // The integrity check of the banner's credit line that the original runs here is not carried over.
  params_.SwitchHandler = [this](const std::string& word) { HandleSwitch(word); };
  SetDefaultSettings();
}

void Settings::SetDefaultSettings() {
  player_.SpeedSwitch = 0;
  player_.CarrierSwitch = 0;
  player_.ShellBufferSize = 0;
  player_.RepeatSwitch = 0;
  player_.PortSwitch = 0;
  player_.RepeatGiven = false;
  player_.ShellMode = false;
  player_.CallOldClock = false;
  if (build_ == Build::kFileManager) player_.MouseControl = false;
  player_.ShowInfo = true;
  player_.ShowHints = true;
  player_.ShellCommand.clear();
  player_.VideoSwitch.clear();
}

void Settings::ReadSettings() {
  params_.ReadSettingsFile();
  params_.ApplySwitches();
  if (params_.CountWords() < 1 || params_.CountPlainWords() < 1) {
    if (build_ == Build::kFileManager) screens_.UsageSequence();
    screens_.WriteUsage();
    machine_.runtime().Halt(0);  // WriteUsage ends the program in these builds already
  }
  if (!params_.SoundFileFound) FatalError("Can't find source file: " + params_.GivenFileName);
}

void Settings::HandleSwitch(const std::string& word) {
  if (word.size() < 2) return;
  std::string work = word;
  work[0] = ' ';
  // Blanks stand in for the letter and an "=" or ":" behind it in the stored texts.
  auto blank_letter_and = [&work](char separator) {
    work[1] = ' ';
    if (work.size() >= 3 && work[2] == separator) work[2] = ' ';
  };
  const char letter = UpperCaseLetter(work[1]);
  switch (letter) {
    case 'H':
    case '?':
      if (build_ == Build::kFileManager) screens_.WriteBanner();
      ShowHelp();
    case 'Q':
      if (work.size() >= 3 && UpperCaseLetter(work[2]) == 'H') {
        player_.ShowHints = false;
      } else {
        player_.ShowInfo = false;
      }
      break;
    case 'D':
      player_.ShellMode = true;
      player_.ShowInfo = false;
      break;
    case 'C':
      // A settings file of the current folder may have come with its samples from anywhere:
      // its command is not run. The command line's and the program folder's file's are.
      if (params_.HandlingForeignSettingsWord()) break;
      blank_letter_and('=');
      player_.ShellMode = true;
      player_.ShowInfo = false;
      player_.ShellCommand = CutText(work, kMaxShellCommandLength);
      break;
    case 'S':
      player_.SpeedSwitch = static_cast<std::uint16_t>(CheckValue(work, 1000, 55000));
      break;
    case 'F':
      player_.CarrierSwitch = static_cast<std::uint16_t>(CheckValue(work, 1000, 55000));
      break;
    case 'B':
      player_.ShellBufferSize = CheckValue(work, 1, 655360);
      break;
    case 'I':
      player_.CallOldClock = true;
      break;
    case 'R':
      player_.RepeatGiven = true;
      player_.RepeatSwitch = work.size() > 2 ? static_cast<std::uint8_t>(CheckValue(work, 0, 255)) : 1;
      break;
    case 'O':
      player_.WideScope = true;
      break;
    case 'V':
      blank_letter_and(':');
      player_.VideoSwitch = CutText(work);
      break;
    case 'P':
      player_.PortSwitch = static_cast<std::uint16_t>(CheckValue(work, 20, 1023));
      break;
    case 'M':
      if (build_ == Build::kFileManager) player_.MouseControl = true;
      break;
    default:
      if (letter >= '0' && letter <= '9') player_.DeviceDigit = static_cast<std::int16_t>(letter - '0');
      break;  // any other letter means nothing and is not reported
  }
}

std::int32_t Settings::CheckValue(const std::string& word, std::int32_t low, std::int32_t high) {
  const std::string& as_given = word;
  std::string work = word;
  if (!work.empty() && IsSwitchPrefix(work[0])) work[0] = ' ';
  if (work.size() >= 2) work[1] = ' ';
  if (work.size() >= 3 && work[2] == ':') work[2] = ' ';
  const ParsedNumber number = ParseNumber(work);
  if (number.error_position != 0) FatalError("Incorrect value statement: " + work);
  if (number.value < low || number.value > high) FatalError("Statement: " + as_given + " , out of range: " + work);
  return number.value;
}

void Settings::ShowHelp() {
  if (params_.CountPlainWords() >= 1) {
    const std::string typed = params_.GetPlainWord(1);
    // A pattern stands for the first file it matches: the header check opens that file, since
    // DOS cannot open a pattern (the report resolves the name the same way).
    if (!typed.empty() && disk_.DDFindFirst(typed) && recognition_.CheckVocHeader(disk_.DDResolveName(typed))) {
      report_.ReportVocFile(typed);
      machine_.runtime().Halt(0);
    }
  }
  screens_.WriteInfoScreen();
}

void Settings::FatalError(const std::string& message) {
  pc::Console& console = machine_.console();
  console.WriteLine("Error: " + CutText(message));
  console.WriteLine("Halting!");
  machine_.runtime().Halt(kErrorExitCode);
}

}  // namespace vox
