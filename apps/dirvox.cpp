// The dirvox program: the system's modules of the file-manager build on an emulated PC of this host.
#include "driver/program.h"
#include "platform/host/launch/launch.h"

int main(int argc, char** argv) {
  // Once for each sample file named (voxta *.wav), each on a fresh PC.
  return host::RunEachSample(argc, argv, host::StartScreen::kUnderTheProgram, [](host::Launch& launch) {
    vox::FileManagerProgram program(launch.machine());  // outlives the exit chain
    return launch.Run([&] { program.Main(); });
  });
}
