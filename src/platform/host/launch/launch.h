#pragma once
// The composition root of a program on this host: reads VOXTANE_MACHINE, builds the emulated PC
// on the host's files, terminal, child processes and sound card, runs the program on it and
// puts the terminal back. The apps hand it their program; it knows nothing of what runs.
//
//   return host::RunEachSample(argc, argv, host::StartScreen::kBlank, [](host::Launch& launch) {
//     Program program(launch.machine(), ...);  // lives until Run has run the exit chain
//     return launch.Run([&] { program.Main(); });
//   });
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/host/files/converted_sounds.h"
#include "platform/host/files/host_file_system.h"
#include "platform/host/launch/child_process.h"
#include "platform/host/sound/audio_output.h"
#include "platform/host/terminal/signal_bridge.h"
#include "platform/host/terminal/terminal_host.h"
#include "platform/machine/cga_status.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/sound_hardware.h"

namespace pc {
class Machine;
}

namespace pc {
struct DosSetup;
}

namespace host {

struct PaneScreen;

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
  // One run of a list (RunEachSample): this run's `arguments`, the whole command line's
  // `list_arguments` (the outputs are checked against all its files), the run before, whose
  // terminal, start screen and lines to say this one takes over (nullptr for the first), and
  // whether it is the last, which gives the terminal back at the end of Run.
  Launch(const char* argv0,
         const std::vector<std::string>& arguments,
         const std::vector<std::string>& list_arguments,
         StartScreen start,
         Launch* previous,
         bool last);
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
  // The steps of the set-up, in order.
  // The settings and the host's files, with the setting files checked and the command tail in
  // `setup`; false (reported, exit_code_ set) for a bad setting. A run that continues a list
  // appends to the first run's WAV file.
  bool ReadSettings(const std::vector<std::string>& arguments,
                    const std::vector<std::string>& list_arguments,
                    bool continues_list,
                    pc::DosSetup& setup);
  // The terminal host: the run before's, or a new one over the tmux pane it answers when the
  // program starts under it.
  std::optional<PaneScreen> TakeTerminal(StartScreen start, Launch* previous);
  // The text screen the program starts on, and the start that the end compares with.
  void FillStartScreen(StartScreen start, bool continues_list, const std::optional<PaneScreen>& pane);
  // Graphics (its window titled by the program and its sample), sound and the time driver,
  // once the machine is there.
  void AttachDevices(const char* argv0, const std::vector<std::string>& arguments);
  std::vector<std::uint8_t> TextCells();

  bool last_ = true;
  int exit_code_ = 0;
  int ending_signal_ = 0;
  std::pair<std::uint8_t, std::uint8_t> start_cursor_{0, 0};  // column, row of the start screen's cursor
  std::string lines_after_;                                   // for standard error once the terminal is back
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

// The program run once for each sample file of the command line (ArgumentsOfEachRun: what a
// shell's *.wav gives), in order, each on a fresh emulated PC with the same switches and
// settings, on one terminal that stays up from the first run to the end of the last. `run`
// builds the program on the launch's machine and answers launch.Run's code. The exit code is
// the first run's that is not 0, else 0. Esc ends the run playing and the next one starts; a
// termination signal (Ctrl-C) ends the list, and the process by that signal.
int RunEachSample(int argc, char** argv, StartScreen start, const std::function<int(Launch&)>& run);

}  // namespace host
