#include "driver/shell.h"

#include <limits>

#include "util/text.h"

namespace vox {

namespace {

constexpr int kStatusLines = 4;  // the empty lines the status box is drawn over

// Puts the interrupt flag back as it was when the guard was made.
class InterruptFlagKeeper {
 public:
  explicit InterruptFlagKeeper(pc::Cpu& cpu) : cpu_(cpu), were_enabled_(cpu.InterruptsEnabled()) {}
  ~InterruptFlagKeeper() {
    if (!were_enabled_) cpu_.DisableInterrupts();
  }
  InterruptFlagKeeper(const InterruptFlagKeeper&) = delete;
  InterruptFlagKeeper& operator=(const InterruptFlagKeeper&) = delete;

 private:
  pc::Cpu& cpu_;
  bool were_enabled_;
};

}  // namespace

Shell::Shell(pc::Machine& machine,
             Transport& transport,
             Playback& playback,
             TextCursor& cursor,
             PlayerSettings& player,
             const ProgramState& program,
             std::uint8_t& status_row)
    : machine_(machine),
      transport_(transport),
      playback_(playback),
      cursor_(cursor),
      player_(player),
      program_(program),
      status_row_(status_row) {}

void Shell::ResizeProgramBlock(pc::FarAddress end) {
  const std::int64_t paragraphs =
      std::int64_t{end.segment} + (end.offset + 15) / 16 - std::int64_t{machine_.dos().Psp().segment};
  if (paragraphs < 0 || paragraphs > std::numeric_limits<std::uint32_t>::max()) return;
  machine_.dos().ResizeProgramBlock(static_cast<std::uint32_t>(paragraphs));  // a refusal is not reported
}

void Shell::RunShell(const std::string& command) {
  pc::Console& console = machine_.console();
  std::string tail = CutText(command);
  const pc::FarAddress heap_end = machine_.runtime().HeapEnd();
  if (!tail.empty()) {
    tail = CutText("/C " + tail);  // the command processor runs the command and returns
  } else {
    console.WriteLine("Type EXIT to return to " + program_.ProgramNameText);
  }
  // The run time took over no interrupt vectors at start that a child would need back: the
  // exchange of vectors around a child is the platform's business, and there is nothing to swap.
  ResizeProgramBlock(machine_.runtime().HeapTop());

  // DOS runs a child, and the BIOS waits for a key, with interrupts on; from the D key the
  // keyboard interrupt may still have them off, and the timer must keep playing meanwhile.
  InterruptFlagKeeper keeper(machine_.cpu());
  machine_.cpu().EnableInterrupts();
  int exit_code = 0;  // the command's own exit code is not looked at
  const pc::DosError error = machine_.dos().Execute(machine_.dos().Environment("COMSPEC"), tail, exit_code);

  ResizeProgramBlock(heap_end);
  if (error != pc::DosError::kNone) {
    console.WriteLine("ERROR! Cannot run command.com. DOSError=" + DecimalText(static_cast<std::uint16_t>(error)));
    console.WriteLine();
    console.Write("  Press any key to continue...");
    WaitForAnyKey();
  }
}

void Shell::WaitForAnyKey() {
  pc::Console& console = machine_.console();
  if (console.ReadKey() == 0) console.ReadKey();  // an extended key brings its scan code
  // Every key that waits besides; only real keys, since with standard input at its end a key
  // is always "pressed".
  while (console.KeyPressed() && machine_.bios().PeekKey()) {
    if (console.ReadKey() == 0) console.ReadKey();
  }
}

void Shell::PrepareSample() {
  const TransportState& state = transport_.state();
  const std::int32_t limit = player_.ShellBufferSize;
  if (limit != 0 && state.SoundLength > limit) {
    if (transport_.CurrentPosition() > limit) transport_.HomePosition();
    transport_.SetSoundLength(limit);
  }
  if (std::int64_t{program_.FreeMemoryAtStart} - state.SoundLength < ShellReserve) {
    // With less free memory than the reserve itself the sample is cut to nothing.
    const std::int64_t kept = std::int64_t{program_.FreeMemoryAtStart} - ShellReserve;
    const std::int32_t length = kept > 0 ? static_cast<std::int32_t>(kept) : 0;
    if (transport_.CurrentPosition() > length) transport_.HomePosition();
    transport_.SetSoundLength(length);
  }
  // The heap ends right after the part of the sample that is kept; the rest goes to the child.
  const pc::FarAddress start = state.SoundStart;
  const std::int32_t length = state.SoundLength;
  machine_.runtime().SetHeapTop(pc::FarAddress{start.segment + static_cast<std::uint32_t>(length / 16),
                                               static_cast<std::uint16_t>(start.offset + length % 16)});
  playback_.SetTimerRate(transport_.settings.ReducedTimerRate);  // leaves the shell processor time
}

void Shell::RedrawStatusBox() {
  if (transport_.state().Ended) return;
  pc::Console& console = machine_.console();
  for (int i = 0; i < kStatusLines; ++i) console.WriteLine();
  status_row_ = static_cast<std::uint8_t>(console.WhereY() - kStatusLines);
  cursor_.HideCursor();
  player_.ShowInfo = true;  // after a shell the status box shows, whatever /Q, /C or /D said
  if (Display.DrawStatusBox) Display.DrawStatusBox();
}

void Shell::TextShellProcedure() {
  cursor_.ShowCursor();
  PrepareSample();
  RunShell(player_.ShellCommand);
  player_.ShellCommand.clear();  // a later D opens an interactive shell
  RedrawStatusBox();
  playback_.SetTimerRate(transport_.settings.DefaultTimerRate);
}

void Shell::GraphicShellProcedure() {
  PrepareSample();
  // The graphics screen gives way to the text mode for the shell and comes back after it.
  if (Display.LeaveGraphics) Display.LeaveGraphics();
  RunShell(player_.ShellCommand);
  if (Display.EnterGraphics) Display.EnterGraphics();
  player_.ShellCommand.clear();
  if (Display.DrawStaticScreen) Display.DrawStaticScreen();
  playback_.SetTimerRate(transport_.settings.DefaultTimerRate);
}

void Shell::FileManagerShellProcedure() {
  cursor_.ShowCursor();
  PrepareSample();
  transport_.SetSkipOldClock(false);  // the old clock handler runs, so the time of day keeps going
  if (Display.ResetScreenWindow) Display.ResetScreenWindow();  // the banner window stays stacked
  RunShell(player_.ShellCommand);
  transport_.SetSkipOldClock(!player_.CallOldClock);
  player_.ShellCommand.clear();
  RedrawStatusBox();  // on the whole screen, below the shell's output
  playback_.SetTimerRate(transport_.settings.DefaultTimerRate);
}

}  // namespace vox
