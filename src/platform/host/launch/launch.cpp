#include "platform/host/launch/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "platform/host/files/command_line.h"
#include "platform/host/files/text_snapshot.h"
#include "platform/host/graphics/chosen_presenter.h"
#include "platform/host/graphics/png_snapshot.h"
#include "platform/host/launch/sample_runs.h"
#include "platform/host/sound/wav_writer.h"
#include "platform/host/terminal/signal_bridge.h"
#include "platform/host/terminal/stdio_host.h"
#include "platform/host/terminal/tmux_pane.h"

namespace host {

namespace {

constexpr int kSettingsErrorExitCode = 2;

constexpr std::size_t kScreenFileBytes = 80 * 25 * 2;

// One line on standard error, whatever the text holds.
void ReportLine(const std::string& text) { WriteAll(STDERR_FILENO, pc::EscapedForMessage(text) + "\n"); }

// The folder a file path lies in ("." for a bare name).
std::string FolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Of `inputs`, the one that is the same file as `path` (a link to it included); empty when
// none is, or `path` is no file yet.
std::string SameFileAs(const std::string& path, const std::vector<std::string>& inputs) {
  struct stat output {};
  if (::stat(path.c_str(), &output) != 0 || !S_ISREG(output.st_mode)) return {};
  for (const std::string& input : inputs) {
    struct stat info {};
    if (::stat(input.c_str(), &info) == 0 && info.st_dev == output.st_dev && info.st_ino == output.st_ino) return input;
  }
  return {};
}

// The host files that the plain words of `tail` lead to as the PC looks them up: a pattern
// stands for its first match, a name matches in any case, and A:, B: and the drives given to
// folders lead where `files` has them. However the sample was typed, it is among them.
std::vector<std::string> FilesNamedInTail(const std::string& tail, HostFileSystem& files) {
  std::vector<std::string> named;
  std::size_t start = 0;
  while ((start = tail.find_first_not_of(' ', start)) != std::string::npos) {
    const std::size_t end = std::min(tail.find(' ', start), tail.size());
    const std::string word = tail.substr(start, end - start);
    start = end;
    if (word[0] == '/' || word[0] == '-') continue;  // a switch
    pc::FindRecord found;
    if (files.FindFirst(word, pc::kFindRegularFiles, found) != pc::DosError::kNone) continue;
    const std::size_t folder_end = word.find_last_of("\\:");
    const std::string folder = folder_end == std::string::npos ? std::string() : word.substr(0, folder_end + 1);
    named.push_back(files.HostPath(folder + found.name));
  }
  return named;
}

// The files the settings name, checked before anything is drawn: one that cannot be used is a
// bad setting like any other, and so is an output that is a file the program reads (the
// sample named in `arguments` or `tail`, the screen= file), which writing it would destroy,
// or that the program would take for its sample once it is there. Empty when all can be
// used, else the line that says why.
std::string CheckSettingFiles(const pc::MachineSettings& settings,
                              std::vector<std::string> arguments,
                              const std::string& tail,
                              HostFileSystem& files) {
  for (std::string& named : FilesNamedInTail(tail, files)) arguments.push_back(std::move(named));
  if (!settings.screen_path.empty()) arguments.push_back(settings.screen_path);
  if (settings.audio == pc::AudioChoice::kWav) {
    if (const std::string input = SameFileAs(settings.wav_path, arguments); !input.empty())
      return "audio=wav:" + settings.wav_path + ": would overwrite " + input + ", which the program reads";
  }
  if (!settings.snapshot_path.empty()) {
    if (const std::string input = SameFileAs(settings.snapshot_path, arguments); !input.empty())
      return "snapshot=" + settings.snapshot_path + ": would overwrite " + input + ", which the program reads";
  }
  struct stat info {};
  for (const auto& [key, folder] : {std::pair{"drive.a", &settings.drive_a}, std::pair{"drive.b", &settings.drive_b}}) {
    if (!folder->empty() && (::stat(folder->c_str(), &info) != 0 || !S_ISDIR(info.st_mode)))
      return std::string(key) + "=" + *folder + ": no folder " + *folder;
  }
  if (!settings.screen_path.empty()) {
    const std::string& path = settings.screen_path;
    if (::stat(path.c_str(), &info) != 0 || ::access(path.c_str(), R_OK) != 0)
      return "screen=" + path + ": cannot read the file (" + std::strerror(errno) + ")";
    if (!S_ISREG(info.st_mode)) return "screen=" + path + ": not a file";
    if (info.st_size < static_cast<off_t>(kScreenFileBytes))
      return "screen=" + path + ": " + std::to_string(info.st_size) + " bytes, a screen needs " +
             std::to_string(kScreenFileBytes);
  }
  if (!settings.snapshot_path.empty()) {
    const std::string& path = settings.snapshot_path;
    const std::string folder = FolderOf(path);
    if (::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return "snapshot=" + path + ": is a folder";
    if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
      return "snapshot=" + path + ": no folder " + folder;
    if (::access(folder.c_str(), W_OK) != 0)
      return "snapshot=" + path + ": cannot write in " + folder + " (" + std::strerror(errno) + ")";
  }
  if (settings.audio == pc::AudioChoice::kWav && !settings.wav_append) {
    // Created here, so that a path that cannot be written is known before the screen is up;
    // the sink opens it again when it starts.
    struct stat before {};
    const bool existed = ::stat(settings.wav_path.c_str(), &before) == 0;
    WavWriter probe;
    if (!probe.Open(settings.wav_path, settings.rate_hz, 1) || !probe.Close())
      return "audio=wav:" + settings.wav_path + ": " + probe.error();
    // A new file may be what the sample's name or pattern finds now ("SONG.VOC" beside
    // "song.voc"): the program would play the WAV it writes.
    if (!existed && !SameFileAs(settings.wav_path, FilesNamedInTail(tail, files)).empty()) {
      ::unlink(settings.wav_path.c_str());
      return "audio=wav:" + settings.wav_path + ": the program would read it as the sample file";
    }
  }
  return {};
}

std::string OwnExecutable(const char* argv0) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) return std::string(path, static_cast<std::size_t>(length));
  return argv0 ? argv0 : "";
}

// share/voxtane beside the program's own folder (bin/), when there is one: where an installed
// tree keeps the graphics driver files.
std::string InstalledDataFolder(const std::string& program) {
  const std::size_t slash = program.rfind('/');
  if (slash == std::string::npos) return {};
  const std::string folder = program.substr(0, slash) + "/../share/voxtane";
  struct stat info;
  return ::stat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) ? folder : std::string();
}

// The program and the sample file it plays, for a window's title: "voxtag - SONG.VOC".
std::string WindowTitle(const char* argv0, const std::vector<std::string>& arguments) {
  const auto base = [](const std::string& path) { return path.substr(path.find_last_of('/') + 1); };
  std::string title = base(argv0 ? argv0 : "voxtag");
  for (const std::string& argument : arguments) {
    struct stat info {};
    if (::stat(argument.c_str(), &info) == 0 && S_ISREG(info.st_mode)) return title + " - " + base(argument);
  }
  return title;
}

}  // namespace

Launch::Launch(int argc, char** argv, StartScreen start)
    : Launch(argv[0], std::vector<std::string>(argv + 1, argv + argc), {}, start, nullptr, true) {}

Launch::Launch(const char* argv0,
               const std::vector<std::string>& arguments,
               const std::vector<std::string>& list_arguments,
               StartScreen start,
               Launch* previous,
               bool last)
    : last_(last) {
  pc::DosSetup setup;
  if (!ReadSettings(arguments, list_arguments, previous != nullptr, setup)) return;

  // From here on the program's look-ups see other sound files as the 8-bit WAVE it plays.
  if (settings_->convert) {
    converted_ = std::make_unique<ConvertedSounds>(settings_->memory_bytes, SoundCache(SoundCache::DefaultFolder()));
    files_->ShowSoundsConverted(converted_.get());
  }

  const std::string program = OwnExecutable(argv0);
  setup.program_path = DosProgramPath(program);
  if (const char* comspec = std::getenv("COMSPEC")) setup.environment.push_back(std::string("COMSPEC=") + comspec);

  const std::optional<PaneScreen> pane = TakeTerminal(start, previous);
  // DOS runs the command processor as a child of ours.
  const pc::Host host{.files = files_.get(), .console = screen_.get(), .processes = &processes_};
  machine_ = std::make_unique<pc::Machine>(*settings_, host, setup);
  if (previous) screen_->Poll(*machine_);  // the terminal's machine from now on is this one
  if (const std::string folder = InstalledDataFolder(program); !folder.empty())
    machine_->graphics_kernel().SetDriverFolder(DosProgramPath(folder));
  FillStartScreen(start, previous != nullptr, pane);
  AttachDevices(argv0, arguments);
}

bool Launch::ReadSettings(const std::vector<std::string>& arguments,
                          const std::vector<std::string>& list_arguments,
                          bool continues_list,
                          pc::DosSetup& setup) {
  const char* machine_text = std::getenv("VOXTANE_MACHINE");
  std::string error;
  settings_ = pc::ParseMachineSettings(machine_text ? machine_text : "", error);
  // A list's runs after the first write on in the WAV file of the first (checked by it).
  if (settings_ && continues_list) settings_->wav_append = true;
  if (settings_) {
    files_ = std::make_unique<HostFileSystem>(settings_->drive_a, settings_->drive_b);
    setup.command_tail = BuildCommandTail(arguments, *files_);
    // Of a list, every run checks the outputs against all of its files.
    const std::vector<std::string>& inputs = list_arguments.empty() ? arguments : list_arguments;
    const std::string input_tail = list_arguments.empty() ? setup.command_tail : BuildCommandTail(inputs, *files_);
    if (const std::string problem = CheckSettingFiles(*settings_, inputs, input_tail, *files_); !problem.empty()) {
      error = "VOXTANE_MACHINE: " + problem;
      settings_.reset();
    }
  }
  if (!settings_) {
    ReportLine(error);
    exit_code_ = kSettingsErrorExitCode;
    return false;
  }
  return true;
}

std::optional<PaneScreen> Launch::TakeTerminal(StartScreen start, Launch* previous) {
  // A later run of a list goes on with the terminal of the run before, and its start.
  if (previous) {
    screen_ = std::move(previous->screen_);
    start_cells_ = previous->start_cells_;
    start_cursor_ = previous->start_cursor_;
    lines_after_ = std::move(previous->lines_after_);
    return std::nullopt;
  }
  // The pane is read before the terminal host takes the terminal: its alternate screen is blank.
  std::optional<PaneScreen> pane;
  if (start == StartScreen::kUnderTheProgram && settings_->screen_path.empty()) pane = CaptureTmuxPane();
  // The live screen in the terminal (or plain lines on standard error without one); a screen
  // over what the terminal shows stands in its middle, the rest of the pane around it.
  screen_ = TerminalHost::Create();
  if (start == StartScreen::kUnderTheProgram)
    screen_->ShowScreenOver(pane ? std::optional<PaneGrid>(std::move(pane->pane)) : std::nullopt);
  return pane;
}

void Launch::FillStartScreen(StartScreen start, bool continues_list, const std::optional<PaneScreen>& pane) {
  if (continues_list && start_cells_) {
    machine_->memory().CopyIn(std::uint64_t{machine_->bios().TextSegment()} * 16, *start_cells_);
    machine_->bios().SetCursorPosition(start_cursor_.first, start_cursor_.second);
  } else if (!settings_->screen_path.empty()) {
    LoadTextScreen(*machine_, settings_->screen_path);
  } else if (pane) {
    machine_->memory().CopyIn(std::uint64_t{machine_->bios().TextSegment()} * 16, pane->cells);
    // What the program writes goes on from the pane's cursor, below what the pane shows.
    machine_->bios().SetCursorPosition(static_cast<std::uint8_t>(pane->cursor_column),
                                       static_cast<std::uint8_t>(pane->cursor_row));
  }
  // The first run's start is what Run compares the final screen with, and what later runs of
  // a list start with.
  if (!continues_list && start == StartScreen::kUnderTheProgram && (!settings_->screen_path.empty() || pane)) {
    start_cells_ = TextCells();
    machine_->bios().GetCursorPosition(start_cursor_.first, start_cursor_.second);
    if (pane)
      screen_->KeepNormalScreen(*start_cells_, pane->cursor_row);
    else
      screen_->KeepNormalScreen();
  }
}

void Launch::AttachDevices(const char* argv0, const std::vector<std::string>& arguments) {
  // The graphics screen, once the program switches to a graphics mode: where graphics= says.
  if (pc::GraphicsAdapter* adapter = machine_->graphics())
    screen_->AttachGraphics(std::make_unique<ChosenPresenter>(*settings_, WindowTitle(argv0, arguments), *screen_),
                            adapter);
  // The sound card is opened before anything is drawn: its driver may complain on stderr.
  sound_ = std::make_unique<pc::SoundHardware>(*machine_);
  if (settings_->video == pc::VideoAdapter::kCga) {
    cga_ = std::make_unique<pc::CgaStatus>(*machine_);
    machine_->console().SetSnowAvoidance(true);  // the run time turns it on for a CGA in colour text modes
  }
  std::vector<AudioOutput::Channel> channels;
  for (const pc::SoundHardware::Output& output : sound_->Outputs())
    channels.push_back({output.name, output.kind, output.track});
  // Nothing can be heard or typed at before the program starts its timer: its start-up runs
  // ahead of the clock, and the sound device starts with the first sound.
  machine_->RunStartUpAhead();
  // The time driver from here on; on the fast clock it is the machine's audio output.
  audio_ = std::make_unique<AudioOutput>(*machine_, std::move(channels));
}

std::vector<std::uint8_t> Launch::TextCells() {
  std::vector<std::uint8_t> cells(kScreenCellBytes);
  machine_->memory().CopyOut(std::uint64_t{machine_->bios().TextSegment()} * 16, cells);
  return cells;
}

// The members go in the reverse of their order: the time driver stops before the machine it
// drives, the machine before the screen and files it uses.
Launch::~Launch() = default;

int Launch::Run(const std::function<void()>& program_main) {
  int code = machine_->runtime().Run(program_main,
                                     [&](const std::string& message) { screen_->StandardOutput(message + "\r\n"); });
  machine_->console().FinishPlainLine();  // "VOXTANE cannot find BGI graphics driver " ends without one
  // The exit chain closed graphics, clearing the text screen: what was written under them (a
  // disk error during the load) goes on it again, to stay readable after the end.
  machine_->console().ShowLinesWrittenInGraphics();
  audio_->Finish();
  // As the next program's reset of the mouse driver would, the mouse cursor goes.
  machine_->mouse().ProgramEnded();
  // What the user must still read stays on the terminal's normal screen: the final screen of
  // the player, and every message of a program that ended before it played. A screen that
  // started as the terminal's own is left as the terminal had it when the program put it back,
  // or when a shell ran (the shell's output is gone from the normal screen, as the program's).
  const bool keep = !start_cells_ || (TextCells() != *start_cells_ && !screen_->ChildRan());
  // The last run of a list, or one that a termination signal ends, gives the terminal back;
  // a run before it leaves its screen up for the next, which draws over it.
  const bool finish = last_ || screen_->TerminationRequested();
  if (finish) screen_->Finish(keep);
  ending_signal_ = screen_->TerminationSignalNumber();  // one that came during the end counts too
  // An output that could not be written is said after the terminal is back, in one line each,
  // and the program's end is not a success (its own failure's code stays).
  std::vector<std::string> failures;
  if (audio_->WriteFailed()) failures.push_back(audio_->Problem());
  if (!screen_->StandardOutputProblem().empty())
    failures.push_back("cannot write standard output: " + screen_->StandardOutputProblem());
  // A sound server that went away while playing was not said over the screen: it is now. The
  // run itself went on silently, so it is no failure of the program.
  if (const std::string problem = audio_->PlayingProblem(); !problem.empty())
    lines_after_ += "audio: " + problem + "\n";
  const std::string& snapshot = settings_->snapshot_path;
  std::string why = "cannot write the file";
  if (IsPngPath(snapshot)) {
    // A run that never showed graphics (help, usage, video=none) has nothing to write.
    if (WriteGraphicsSnapshot(*machine_, snapshot) == GraphicsSnapshot::kCannotWrite)
      failures.push_back("snapshot=" + snapshot + ": " + why);
  } else if (!snapshot.empty()) {
    if (!WriteTextSnapshot(*machine_, snapshot, &why)) failures.push_back("snapshot=" + snapshot + ": " + why);
  }
  if (converted_) {
    for (const std::string& note : converted_->TakeNotes()) lines_after_ += pc::EscapedForMessage(note) + "\n";
  }
  for (const std::string& line : failures) lines_after_ += pc::EscapedForMessage(line) + "\n";
  // Said once the terminal is back: after the last run of a list, every run's lines in order.
  if (finish) {
    WriteAll(STDERR_FILENO, lines_after_);
    lines_after_.clear();
  }
  if (!failures.empty() && (code & 0xFF) == 0) code = pc::kOutputFailedExitCode;
  return code & 0xFF;
}

int RunEachSample(int argc, char** argv, StartScreen start, const std::function<int(Launch&)>& run) {
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::vector<std::vector<std::string>> runs = ArgumentsOfEachRun(arguments);
  const std::vector<std::string> list = runs.size() > 1 ? arguments : std::vector<std::string>();
  std::unique_ptr<Launch> previous;
  int status = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    auto launch = std::make_unique<Launch>(argv[0], runs[i], list, start, previous.get(), i + 1 == runs.size());
    previous.reset();  // its terminal goes on in this one
    if (launch->Failed()) return launch->ExitCode();
    const int code = run(*launch);
    if (status == 0) status = code;
    // Ctrl-C (or another termination signal) ends the list: the process ends by it.
    if (const int signal = launch->EndingSignal()) EndBySignal(signal);
    previous = std::move(launch);
  }
  return status;
}

}  // namespace host
