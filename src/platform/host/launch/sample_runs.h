#pragma once
// Several sample files on one command line (what a shell's `*.wav` gives) play one after
// another, as a DOS batch loop over them would: the program runs once for each, in order, with
// the same switches.
#include <string>
#include <vector>

namespace host {

// The argument lists of the runs: when two or more plain words (every word but the switches,
// which begin with '/' or '-' and name no file or folder) each name an existing regular file,
// one list for each of them, the switches kept where they stand; otherwise `arguments` as they
// are, one run (a plain word that names no file is the program's to judge: a DOS pattern, say).
std::vector<std::vector<std::string>> ArgumentsOfEachRun(const std::vector<std::string>& arguments);

}  // namespace host
