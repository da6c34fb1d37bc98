#pragma once
// Starts one of the three programs on a new emulated PC set up from VOXTANE_MACHINE.
#include "config/build.h"

namespace vox {

// Returns the program's exit code.
int Launch(Build build, int argc, char** argv);

}  // namespace vox
