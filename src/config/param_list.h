#pragma once
// The parameter list: the first line of the settings file and the DOS command tail merged into
// one text, cut into words. Switch words (beginning with "-" or "/") go one by one to a
// replaceable switch handler; the first plain word names the sample file, looked up on disk.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/machine/machine.h"
#include "samples/disk_drv.h"

namespace vox {

inline constexpr std::size_t kMaxCommandTailLength = 79;
inline constexpr std::string_view kTextSettingsFileName = "VOXTA.INI";
inline constexpr std::string_view kFileManagerSettingsFileName = "DIRVOX.INI";

// Every character code from 0 to 32 separates words; "-" and "/" begin switch words, and a
// "-" inside a word does not end it.
bool IsWordSeparator(char c);
bool IsSwitchPrefix(char c);

class ParamList {
 public:
  using SwitchProcedure = std::function<void(const std::string& word)>;
  using Procedure = std::function<void()>;

  ParamList(pc::Machine& machine, DiskDrv& disk);

  // Reads the command tail and the program path, counts the words and installs the default
  // switch handler and help procedure.
  void InitParamList();
  // ParamText := the command tail, at most its first 79 characters.
  void ReadCommandTail();
  // Puts the first line of the settings file (from the current directory, else from the
  // program's directory) and a blank in front of ParamText, cut to 255; recounts the words.
  // The file is read without checks: a failure to open or read it leaves its line empty and
  // keeps a run-time error pending in the run time, for the next console output.
  void ReadSettingsFile();

  std::string GetWord(std::uint8_t n) const;  // empty when there is no n-th word
  std::uint8_t CountWords() const;
  std::string GetPlainWord(std::uint8_t n) const;  // among the first WordCount words only
  std::uint8_t CountPlainWords() const;

  // SwitchHandler for every switch word from left to right, then the look-up of the sample
  // file named by the first plain word.
  void ApplySwitches();
  // While SwitchHandler runs: the word it was given came from a settings file in another folder
  // than the program's.
  bool HandlingForeignSettingsWord() const { return handled_word_ >= 1 && handled_word_ <= ForeignWordCount; }

  // The file-manager build reads "DIRVOX.INI"; cut to 255.
  void SetSettingsFileName(std::string_view name);

  // A settings-file failure that is still pending in the run time (the DOS error number of the
  // open, 100 for a read): the next console output ends the program with it.
  int PendingIoResult() const { return machine_.runtime().InOutRes(); }

  std::string ParamText;              // merged text, up to 255 characters
  std::uint8_t WordCount = 0;         // words in ParamText
  std::uint8_t ForeignWordCount = 0;  // of them, the first ones when the settings line came from
                                      // another folder than the program's
  std::string ProgramPath;            // the program's own DOS path, up to 79 characters
  std::string SettingsFileName{kTextSettingsFileName};
  SwitchProcedure SwitchHandler;
  Procedure HelpProcedure;
  std::string GivenFileName;  // the first plain word as typed
  std::string SoundFileName;  // upper case; the name DOS reports when the file was found
  bool SoundFileFound = false;
  std::int32_t SoundFileSize = 0;

 private:
  void DefaultSwitchHandler(const std::string& word);
  [[noreturn]] void DefaultHelp();
  std::string ReadFirstLine(const std::string& name);

  pc::Machine& machine_;
  DiskDrv& disk_;
  std::uint8_t handled_word_ = 0;  // the number of the word SwitchHandler is handling, else 0
};

}  // namespace vox
