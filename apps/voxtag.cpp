// The voxtag program: the system's modules of the graphic build on an emulated PC of this host.
#include "driver/program.h"
#include "platform/host/launch/launch.h"

int main(int argc, char** argv) {
  // Once for each sample file named (voxta *.wav), each on a fresh PC.
  return host::RunEachSample(argc, argv, host::StartScreen::kBlank, [](host::Launch& launch) {
    vox::GraphicProgram program(launch.machine());  // outlives the exit chain
    return launch.Run([&] { program.Main(); });
  });
}
