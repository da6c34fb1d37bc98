#include "driver/launch.h"

#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "driver/program.h"
#include "platform/host/audio_output.h"
#include "platform/host/child_process.h"
#include "platform/host/command_line.h"
#include "platform/host/host_file_system.h"
#include "platform/host/stdio_host.h"
#include "platform/host/terminal_host.h"
#include "platform/host/text_snapshot.h"
#include "platform/machine/cga_status.h"
#include "platform/machine/machine.h"
#include "platform/machine/sound_hardware.h"

namespace vox {

namespace {

constexpr int kSettingsErrorExitCode = 2;

std::string OwnExecutable(const char* argv0) {
  char path[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (length > 0) return std::string(path, static_cast<std::size_t>(length));
  return argv0 ? argv0 : "";
}

}  // namespace

int Launch(Build build, int argc, char** argv) {
  const char* machine_text = std::getenv("VOXTANE_MACHINE");
  std::string error;
  const std::optional<pc::MachineSettings> settings = pc::ParseMachineSettings(machine_text ? machine_text : "", error);
  if (!settings) {
    host::WriteAll(STDERR_FILENO, error + "\n");
    return kSettingsErrorExitCode;
  }

  host::HostFileSystem files(settings->drive_a, settings->drive_b);
  pc::DosSetup setup;
  setup.command_tail = host::BuildCommandTail(std::vector<std::string>(argv + 1, argv + argc), files);
  setup.program_path = host::DosProgramPath(OwnExecutable(argv[0]));
  if (const char* comspec = std::getenv("COMSPEC")) setup.environment.push_back(std::string("COMSPEC=") + comspec);

  if (!settings->screen_path.empty() && ::access(settings->screen_path.c_str(), R_OK) != 0) {
    host::WriteAll(STDERR_FILENO, "VOXTANE_MACHINE: screen=" + settings->screen_path + ": cannot read the file\n");
    return kSettingsErrorExitCode;
  }

  // The live screen in the terminal (or plain lines on standard error without one).
  std::unique_ptr<host::TerminalHost> screen = host::TerminalHost::Create();
  pc::Machine machine(*settings, files, setup, screen.get());
  host::InstallChildProcess(machine);  // DOS runs the command processor as a child of ours
  if (!settings->screen_path.empty()) host::LoadTextScreen(machine, settings->screen_path);
  // The sound card is opened before anything is drawn: its driver may complain on stderr.
  pc::SoundHardware sound(machine);
  std::unique_ptr<pc::CgaStatus> cga;
  if (settings->video == pc::VideoAdapter::kCga) {
    cga = std::make_unique<pc::CgaStatus>(machine);
    machine.console().SetSnowAvoidance(true);  // the run time turns it on for a CGA in colour text modes
  }
  std::vector<host::AudioOutput::Channel> channels;
  for (const pc::SoundHardware::Output& output : sound.Outputs())
    channels.push_back({output.name, output.kind, output.track});
  host::AudioOutput audio(machine, std::move(channels));  // the time driver from here on

  Program program(machine, build);
  const int code = machine.runtime().Run([&] { program.Main(); },
                                         [&](const std::string& message) { screen->StandardOutput(message + "\r\n"); });
  audio.Finish();
  // What the user must still read stays on the terminal's normal screen: the final screen of
  // the player, and every message of a program that ended before it played.
  screen->Finish(true);
  if (!settings->snapshot_path.empty()) host::WriteTextSnapshot(machine, settings->snapshot_path);
  return code & 0xFF;
}

}  // namespace vox
