// The dirvox program: the emulated PC with the system's modules of this build.
#include "driver/launch.h"

int main(int argc, char** argv) { return vox::Launch(vox::Build::kFileManager, argc, argv); }
