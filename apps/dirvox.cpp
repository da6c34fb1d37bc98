// The dirvox program: the system's modules of the file-manager build on an emulated PC of this host.
#include "driver/program.h"
#include "platform/host/launch.h"

int main(int argc, char** argv) {
  host::Launch launch(argc, argv, host::StartScreen::kUnderTheProgram);  // over the file manager
  if (launch.Failed()) return launch.ExitCode();
  vox::FileManagerProgram program(launch.machine());  // outlives the exit chain
  const int code = launch.Run([&] { program.Main(); });
  // Ended by Ctrl-C or another termination signal: the process ends by it, as shells expect.
  if (const int signal = launch.EndingSignal()) host::EndBySignal(signal);
  return code;
}
