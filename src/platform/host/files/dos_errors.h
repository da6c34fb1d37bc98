#pragma once
// How a failed host call reads to a DOS program: the errno of a Linux call as a DOS error.
#include "platform/machine/file_system.h"

namespace host {

// 0 gives kNone; a missing name 2, a missing or unusable folder 3, no permission or a folder
// where a file was wanted 5, descriptor limits 4, no memory 8, a bad descriptor 6, a failing
// medium 30, anything else 31 (general failure).
pc::DosError DosErrorFromErrno(int error);

}  // namespace host
