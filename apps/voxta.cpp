// The voxta program: the emulated PC with the system's modules of this build.
#include "driver/launch.h"

int main(int argc, char** argv) { return vox::Launch(vox::Build::kText, argc, argv); }
