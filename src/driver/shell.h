#pragma once
// The DOS shell while the sample plays: RunShell gives the memory behind the sample to DOS,
// runs the command processor and takes the memory back; each build's shell procedure shortens
// the sample so that the child has room, lowers the timer rate, and puts the display back
// afterwards.
#include <cstdint>
#include <functional>
#include <string>

#include "config/program_state.h"
#include "config/settings.h"
#include "display/text_cursor.h"
#include "engine/playback.h"
#include "engine/transport.h"
#include "platform/machine/far_address.h"

namespace pc {
class Machine;
}

namespace vox {

// Bytes that must stay free behind the sample for the command processor and its programs.
inline constexpr std::int32_t ShellReserve = 138000;

// What the displays do around a shell. A slot left empty does nothing.
struct ShellDisplay {
  std::function<void()> DrawStatusBox;  // text and file-manager builds: the status box anew
  // File-manager build: the whole screen as the console window, cleared, before the shell.
  std::function<void()> ResetScreenWindow;
  // Graphic build: back to the text mode that was active before the graphics screen, then the
  // graphics mode again and its static screen.
  std::function<void()> LeaveGraphics;
  std::function<void()> EnterGraphics;
  std::function<void()> DrawStaticScreen;
};

class Shell {
 public:
  // Of the main flow's state, FreeMemoryAtStart and ProgramNameText are read and StatusRow
  // (`status_row`) is written at each shell.
  Shell(pc::Machine& machine,
        Transport& transport,
        Playback& playback,
        TextCursor& cursor,
        PlayerSettings& player,
        const ProgramState& program,
        std::uint8_t& status_row);
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Runs the command processor named by COMSPEC with "/C " and the command, or interactively
  // for an empty command, with the memory above the heap top handed to DOS meanwhile.
  void RunShell(const std::string& command);
  // DOS function 4Ah on the program's block: it ends at `end`. A failure changes nothing.
  void ResizeProgramBlock(pc::FarAddress end);

  // The builds' shell procedures, one of which the main flow puts in its ShellProcedure slot.
  void TextShellProcedure();
  void GraphicShellProcedure();
  void FileManagerShellProcedure();

  ShellDisplay Display;

 private:
  void PrepareSample();    // the /B limit, the reserve, the heap top, the reduced rate
  void RedrawStatusBox();  // after the shell, unless the sample has ended meanwhile
  void WaitForAnyKey();

  pc::Machine& machine_;
  Transport& transport_;
  Playback& playback_;
  TextCursor& cursor_;
  PlayerSettings& player_;
  const ProgramState& program_;
  std::uint8_t& status_row_;  // the main flow's StatusRow
};

}  // namespace vox
