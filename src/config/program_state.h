#pragma once
// The main flow's state that other modules read or write: one copy, owned by the Program. The
// main flow writes it; a module that reads it holds it const, and one that writes a field
// outside the main flow is handed that field alone (the loader's FreeMemoryAtStart and
// FileLoaded, the shell's StatusRow). Every field is touched on the foreground only (the
// keyboard hook's key actions run there too, at safe points).
#include <cstdint>
#include <functional>
#include <string>

namespace vox {

struct ProgramState {
  // The device the main flow chose from the switches and the hardware found.
  std::uint16_t ChosenDevice = 0;
  // Free heap bytes before the load. Written by the main flow and the load; read by the shell
  // (what the child may have) and by the graphic screen's memory line.
  std::int32_t FreeMemoryAtStart = 0;
  // The sample is in memory and playing. Written by the load; read by the keyboard hook (Esc
  // during the load ends the program at once, D opens a shell only once loaded).
  bool FileLoaded = false;
  // The console row of the status box (1-based). Written by the main flow and after each shell;
  // read by the status line when it draws the box.
  std::uint8_t StatusRow = 0;
  // The build's shell procedure. Set by the main flow; run by the keyboard hook's D key.
  std::function<void()> ShellProcedure;
  // The program's name in the shell's "Type EXIT to return to" line. Set by the main flow.
  std::string ProgramNameText = "Program...";
};

}  // namespace vox
