#include "config/param_list.h"

#include <array>
#include <string_view>

#include "config/fixed_screens.h"
#include "util/text.h"

namespace vox {

namespace {

// The run time opens a text file for reading with DOS access code 0.
constexpr std::uint8_t kTextReadMode = 0x00;
// The run time's text-file buffer: the line is read in pieces of this size.
constexpr std::size_t kTextBufferBytes = 128;
constexpr char kCarriageReturn = '\x0D';
constexpr char kEndOfFileMark = '\x1A';
// GetWord stops looking for further words once its position reaches the string's limit.
constexpr std::size_t kLastScanPosition = 255;

bool EndsWordBody(char c) { return IsWordSeparator(c) || c == '/'; }

}  // namespace

bool IsWordSeparator(char c) { return static_cast<unsigned char>(c) <= 32; }
bool IsSwitchPrefix(char c) { return c == '-' || c == '/'; }

ParamList::ParamList(pc::Machine& machine, DiskDrv& disk) : machine_(machine), disk_(disk) {}

void ParamList::InitParamList() {
  // The integrity check of the credit text that the original runs here is not carried over.
  ReadCommandTail();
  ProgramPath = CutText(machine_.dos().ProgramPath(), kMaxPathLength);
  WordCount = CountWords();
  SwitchHandler = [this](const std::string& word) { DefaultSwitchHandler(word); };
  HelpProcedure = [this] { DefaultHelp(); };
}

void ParamList::ReadCommandTail() { ParamText = CutText(machine_.dos().CommandTail(), kMaxCommandTailLength); }

void ParamList::SetSettingsFileName(std::string_view name) { SettingsFileName = CutText(name); }

void ParamList::ReadSettingsFile() {
  const PathExpander expand = [this](std::string_view path) { return machine_.dos().ExpandPath(path); };
  const std::string beside_program = CutText(DirectoryOf(ProgramPath, expand) + SettingsFileName);
  std::string file;
  if (disk_.DDFindFirst(SettingsFileName)) {
    file = SettingsFileName;
  } else {
    if (!disk_.DDFindFirst(beside_program)) return;
    file = beside_program;
  }
  const std::string line = ReadFirstLine(file);
  const std::string tail = ParamText;
  // The words of a line from another folder than the program's, as they stand in the merged
  // text (where a blank follows the line): that folder may have come with its samples from
  // anywhere, while the file beside the program is the installation's own.
  ParamText = CutText(line + " ");
  ForeignWordCount = expand(file) == expand(beside_program) ? 0 : CountWords();
  ParamText = CutText(line + " " + tail);
  WordCount = CountWords();
}

// The run time's text read: characters up to the first CR or end-of-file mark, at most 255. The
// rest of a longer line would only be skipped, so nothing beyond the first 255 is read.
std::string ParamList::ReadFirstLine(const std::string& name) {
  pc::Dos& dos = machine_.dos();
  std::uint16_t handle = 0;
  const pc::DosError open_error = dos.Open(CutText(name, kMaxPathLength), kTextReadMode, handle);
  if (open_error != pc::DosError::kNone) {
    machine_.runtime().SetInOutRes(static_cast<int>(open_error));
    return {};
  }
  std::string line;
  std::array<std::uint8_t, kTextBufferBytes> buffer{};
  bool line_ended = false;
  while (!line_ended && line.size() < kMaxTextLength) {
    std::uint16_t bytes_read = 0;
    if (dos.Read(handle, buffer, bytes_read) != pc::DosError::kNone) {
      machine_.runtime().SetInOutRes(pc::kRunErrorDiskRead);
      line.clear();
      break;
    }
    if (bytes_read == 0) break;  // the end of the file ends the line
    for (std::uint16_t i = 0; i < bytes_read; ++i) {
      const char c = static_cast<char>(buffer[i]);
      if (c == kCarriageReturn || c == kEndOfFileMark) {
        line_ended = true;
        break;
      }
      line.push_back(c);
      if (line.size() == kMaxTextLength) break;
    }
  }
  const pc::DosError close_error = dos.Close(handle);
  if (close_error != pc::DosError::kNone) machine_.runtime().SetInOutRes(static_cast<int>(close_error));
  // Editors on the host may begin a UTF-8 file with a byte-order mark; it is no part of the
  // switches (taken as a word, it would become the sample file's name).
  constexpr std::string_view kByteOrderMark = "\xef\xbb\xbf";
  if (line.starts_with(kByteOrderMark)) line.erase(0, kByteOrderMark.size());
  return line;
}

std::string ParamList::GetWord(std::uint8_t n) const {
  // Positions count from 1, as in the length-counted string; at(p) is the p-th character.
  const std::size_t length = ParamText.size();
  auto at = [this](std::size_t p) { return ParamText[p - 1]; };
  std::size_t p = 0;
  unsigned count = 0;
  for (;;) {
    ++p;  // steps over the character that ended the previous word
    while (p <= length && (IsWordSeparator(at(p)) || IsSwitchPrefix(at(p)))) ++p;
    ++count;
    std::string word;
    // Of several prefixes in a row only the one right before the word counts.
    if (p >= 2 && p - 1 <= length && IsSwitchPrefix(at(p - 1))) word.push_back(at(p - 1));
    while (p <= length && !EndsWordBody(at(p))) {
      word.push_back(at(p));
      ++p;
    }
    if (count == n) return word;
    if (p > length || p >= kLastScanPosition) return {};
  }
}

std::uint8_t ParamList::CountWords() const {
  std::uint8_t n = 0;
  do {
    ++n;
  } while (!GetWord(n).empty() && n < 255);
  return static_cast<std::uint8_t>(n - 1);
}

std::string ParamList::GetPlainWord(std::uint8_t n) const {
  std::uint8_t i = 0;
  std::uint8_t c = 0;
  std::string word;
  do {
    ++i;
    word = GetWord(i);
    if (!word.empty() && !IsSwitchPrefix(word[0])) ++c;
  } while (c != n && i < WordCount);
  return c == n ? word : std::string{};
}

std::uint8_t ParamList::CountPlainWords() const {
  std::uint8_t n = 0;
  do {
    ++n;
  } while (!GetPlainWord(n).empty() && n < 255);
  return static_cast<std::uint8_t>(n - 1);
}

void ParamList::ApplySwitches() {
  for (unsigned i = 1; i <= WordCount; ++i) {
    const std::string word = GetWord(static_cast<std::uint8_t>(i));
    if (!word.empty() && IsSwitchPrefix(word[0])) {
      handled_word_ = static_cast<std::uint8_t>(i);
      SwitchHandler(word);
    }
  }
  handled_word_ = 0;
  if (CountPlainWords() == 0) return;
  std::string word = GetPlainWord(1);
  GivenFileName = word;
  UpperCaseText(word);
  SoundFileName = word;
  if (disk_.DDFindFirst(word)) {
    SoundFileFound = true;
    SoundFileSize = disk_.SearchRec().size;
    // Whole, as it reaches the file; the screens cut it to what they show.
    SoundFileName = WholeDirectoryPart(word) + disk_.SearchRec().name;
  }
}

void ParamList::DefaultSwitchHandler(const std::string& word) {
  if (word.size() < 2) return;
  const char letter = word[1];
  if (letter == 'H' || letter == 'h' || letter == '?') HelpProcedure();
}

void ParamList::DefaultHelp() {
  std::string name = NamePart(ProgramPath);
  UpperCaseText(name);
  machine_.console().WriteLine(name + ", " + std::string(kCreditLine));
  machine_.console().WriteLine();
  machine_.runtime().Halt(0);
}

}  // namespace vox
