#pragma once
// The composition root of a program on this host: reads VOXTANE_MACHINE, builds the emulated PC
// on the host's files, terminal, child processes and sound card, runs the program on it and
// puts the terminal back. The apps hand it their program; it knows nothing of what runs.
//
//   host::Launch launch(argc, argv);
//   if (launch.Failed()) return launch.ExitCode();
//   Program program(launch.machine(), ...);  // lives until Run has run the exit chain
//   return launch.Run([&] { program.Main(); });
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/host/audio_output.h"
#include "platform/host/child_process.h"
#include "platform/host/converted_sounds.h"
#include "platform/host/host_file_system.h"
#include "platform/host/signal_bridge.h"
#include "platform/host/terminal_host.h"
#include "platform/machine/cga_status.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/sound_hardware.h"

namespace pc {
class Machine;
}

namespace host {

// What the emulated text screen starts with.
enum class StartScreen {
  kBlank,  // a freshly set video mode (screen= still loads a file)
  // What the user sees: the screen= file, else the tmux pane the program runs in, else blank.
  // Then the terminal is left exactly as it was at the end, a shell included: its normal screen
  // is not written to, unless the program ends on a screen of its own to be read (a message).
  kUnderTheProgram,
};

class Launch {
 public:
  // Sets the machine up; a bad setting is reported on standard error and leaves Failed() true.
  Launch(int argc, char** argv, StartScreen start = StartScreen::kBlank);
  ~Launch();
  Launch(const Launch&) = delete;
  Launch& operator=(const Launch&) = delete;

  bool Failed() const { return !machine_; }
  int ExitCode() const { return exit_code_; }  // of a failed set-up
  pc::Machine& machine() { return *machine_; }

  // Runs `program_main` under the machine's run time (its exit chain included), stops the
  // sound, leaves the final screen on the terminal, writes the snapshot; the program's exit code.
  int Run(const std::function<void()>& program_main);
  // The termination signal (SIGINT for Ctrl-C, SIGTERM, SIGHUP) that ended the run, 0 when it
  // ended by itself; then the caller is to end the process by it (EndBySignal).
  int EndingSignal() const { return ending_signal_; }

 private:
  std::vector<std::uint8_t> TextCells();

  int exit_code_ = 0;
  int ending_signal_ = 0;
  // The cells the screen started with, when it started with what the terminal showed.
  std::optional<std::vector<std::uint8_t>> start_cells_;
  std::optional<pc::MachineSettings> settings_;
  std::unique_ptr<ConvertedSounds> converted_;  // before the files, which show it
  std::unique_ptr<HostFileSystem> files_;
  std::unique_ptr<TerminalHost> screen_;
  ChildProcess processes_;
  std::unique_ptr<pc::Machine> machine_;
  std::unique_ptr<pc::SoundHardware> sound_;
  std::unique_ptr<pc::CgaStatus> cga_;
  std::unique_ptr<AudioOutput> audio_;
};

}  // namespace host
