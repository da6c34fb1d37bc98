#include "platform/host/launch.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/host/command_line.h"
#include "platform/host/png_snapshot.h"
#include "platform/host/pane_capture.h"
#include "platform/host/stdio_host.h"
#include "platform/host/text_snapshot.h"

namespace host {

namespace {

constexpr int kSettingsErrorExitCode = 2;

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

}  // namespace

Launch::Launch(int argc, char** argv, StartScreen start) {
  const char* machine_text = std::getenv("VOXTANE_MACHINE");
  std::string error;
  settings_ = pc::ParseMachineSettings(machine_text ? machine_text : "", error);
  if (!settings_) {
    WriteAll(STDERR_FILENO, error + "\n");
    exit_code_ = kSettingsErrorExitCode;
    return;
  }

  files_ = std::make_unique<HostFileSystem>(settings_->drive_a, settings_->drive_b);
  pc::DosSetup setup;
  setup.command_tail = BuildCommandTail(std::vector<std::string>(argv + 1, argv + argc), *files_);
  const std::string program = OwnExecutable(argv[0]);
  setup.program_path = DosProgramPath(program);
  if (const char* comspec = std::getenv("COMSPEC")) setup.environment.push_back(std::string("COMSPEC=") + comspec);

  if (!settings_->screen_path.empty() && ::access(settings_->screen_path.c_str(), R_OK) != 0) {
    WriteAll(STDERR_FILENO, "VOXTANE_MACHINE: screen=" + settings_->screen_path + ": cannot read the file\n");
    exit_code_ = kSettingsErrorExitCode;
    return;
  }

  // The pane is read before the terminal host takes the terminal: its alternate screen is blank.
  std::optional<std::vector<std::uint8_t>> pane;
  if (start == StartScreen::kUnderTheProgram && settings_->screen_path.empty()) pane = CaptureTmuxPane();
  // The live screen in the terminal (or plain lines on standard error without one).
  screen_ = TerminalHost::Create();
  // DOS runs the command processor as a child of ours.
  const pc::Host host{.files = files_.get(), .console = screen_.get(), .processes = &processes_};
  machine_ = std::make_unique<pc::Machine>(*settings_, host, setup);
  if (const std::string folder = InstalledDataFolder(program); !folder.empty())
    machine_->graphics_kernel().SetDriverFolder(DosProgramPath(folder));
  if (!settings_->screen_path.empty()) {
    LoadTextScreen(*machine_, settings_->screen_path);
  } else if (pane) {
    machine_->memory().CopyIn(std::uint64_t{machine_->bios().TextSegment()} * 16, *pane);
  }
  if (start == StartScreen::kUnderTheProgram && (!settings_->screen_path.empty() || pane)) {
    start_cells_ = TextCells();
    screen_->KeepNormalScreen();
  }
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
  const int code = machine_->runtime().Run(
      program_main, [&](const std::string& message) { screen_->StandardOutput(message + "\r\n"); });
  audio_->Finish();
  // As the next program's reset of the mouse driver would, the mouse cursor goes.
  machine_->mouse().ProgramEnded();
  // What the user must still read stays on the terminal's normal screen: the final screen of
  // the player, and every message of a program that ended before it played. A screen that
  // started as the terminal's own is left as the terminal had it when the program put it back,
  // or when a shell ran (the shell's output is gone from the normal screen, as the program's).
  const bool keep = !start_cells_ || (TextCells() != *start_cells_ && !screen_->ChildRan());
  screen_->Finish(keep);
  const std::string& snapshot = settings_->snapshot_path;
  if (IsPngPath(snapshot)) {
    WriteGraphicsSnapshot(*machine_, snapshot);
  } else if (!snapshot.empty()) {
    WriteTextSnapshot(*machine_, snapshot);
  }
  return code & 0xFF;
}

}  // namespace host
