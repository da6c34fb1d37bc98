#include "driver/keyboard_hook.h"

#include "platform/machine/machine.h"
#include "platform/machine/scan_codes.h"
#include "util/text.h"

namespace vox {

namespace {
constexpr std::uint16_t kTapeStepLimit = 8100;  // a larger tenth of the file jumps by 8000
constexpr std::uint16_t kLongTapeStep = 8000;
constexpr std::uint16_t kShortestTapeStep = 800;
constexpr std::uint16_t kSpeedKeyStep = 100;
constexpr std::uint8_t kKeyboardIrqBit = 1 << 1;  // IRQ 1 at the interrupt controller
}  // namespace

Keyboard::Keyboard(
    pc::Machine& machine, Transport& transport, Playback& playback, Blaster& blaster, const ProgramState& program)
    : machine_(machine),
      transport_(transport),
      playback_(playback),
      blaster_(blaster),
      program_(program),
      hook_address_(machine.cpu().RegisterHandler("KeyboardHook", [this] { KeyboardHook(); })) {}

// Chains KeyboardExit in front of the exit procedure already installed; calling it twice would
// make KeyboardExit save itself as its own successor.
void Keyboard::KeyboardInit() {
  saved_exit_ = machine_.runtime().ExitProc();
  machine_.runtime().ExitProc() = [this] { KeyboardExit(); };
  machine_.console().SetBreakCheck(false);
  InKeyHandler = false;
}

void Keyboard::KeyboardExit() {
  machine_.runtime().ExitProc() = saved_exit_;
  // Only when the hook is still in place; otherwise SavedKeyboardVector may be unset or out of
  // date.
  if (machine_.cpu().GetVector(kKeyboardVector) == hook_address_) UnhookKeyboard();
  if (machine_.runtime().ErrorPending()) {
    machine_.console().WriteLine("Voxta Run Error #" + DecimalText(machine_.runtime().ErrorNumber(), 3));
    machine_.runtime().MarkErrorReported();
  }
}

// A tenth of the file within limits: 50000 bytes gives 5000, 200000 gives 8000 instead of 20000,
// and 6000 gives PauseStep because 600 is under 800. The largest step kept is 8100, so the cast
// fits.
void Keyboard::ComputeTapeStep(std::int32_t file_size) {
  const std::int64_t step = RoundHalfAway(file_size / 10.0);
  if (step > kTapeStepLimit) {
    TapeStep = kLongTapeStep;
  } else if (step < kShortestTapeStep) {
    TapeStep = PauseStep;
  } else {
    TapeStep = static_cast<std::uint16_t>(step);
  }
}

void Keyboard::HookKeyboard() {
  while (machine_.bios().TakeKey()) {
  }  // keys typed before playback began are not commands
  // Must not run while already hooked: the hook would be saved as its own predecessor and call
  // itself.
  SavedKeyboardVector = machine_.cpu().GetVector(kKeyboardVector);
  machine_.cpu().SetVector(kKeyboardVector, hook_address_);
}

void Keyboard::UnhookKeyboard() { machine_.cpu().SetVector(kKeyboardVector, SavedKeyboardVector); }

// The previous handler serves the keyboard while the shell runs, so keys typed there are not taken
// as commands.
void Keyboard::ShellFromKeys() {
  machine_.cpu().SetVector(kKeyboardVector, SavedKeyboardVector);
  if (program_.ShellProcedure) program_.ShellProcedure();
  machine_.cpu().SetVector(kKeyboardVector, hook_address_);
}

void Keyboard::KeyboardHook() {
  const TransportState& state = transport_.state();
  if (state.Device == kDeviceBlaster) {
    // The Sound Blaster's output polls the card; a lower rate leaves time for the key's action.
    playback_.SetTimerRate(transport_.settings.ReducedTimerRate);
    RateLowered = true;
  }
  machine_.cpu().CallInterruptHandler(SavedKeyboardVector);
  if (!InKeyHandler) {
    if (machine_.bios().PeekKey()) {
      KeyWord = *machine_.bios().TakeKey();
      InKeyHandler = true;
      HandleKey();
      InKeyHandler = false;
    }
  }
  if (RateLowered) playback_.SetTimerRate(transport_.settings.DefaultTimerRate);
  RateLowered = false;
}

void Keyboard::HandleKey() {
  const TransportState& state = transport_.state();
  const auto character = static_cast<std::uint8_t>(KeyWord & 0xFF);
  const auto scan = static_cast<std::uint8_t>(KeyWord >> 8);
  switch (character) {
    case 27:
      EscapeAction();
      return;
    case 13:
      ToggleStopPlay();
      return;
    case 'D':
    case 'd':
      if (program_.FileLoaded) ShellFromKeys();
      return;
    case 'B':
    case 'b':
    case 'R':
    case 'r':
      if (blaster_.BlasterDetected) {
        playback_.PausePlayback();
        blaster_.InitBlasterDsp();
        playback_.ResumePlayback();
      }
      return;
    case 0:
      break;
    default:
      if (character >= '0' && character <= '9') playback_.ChangeDevice(character - '0');
      return;
  }
  switch (scan) {
    case pc::kScanDown:
      transport_.SetSpeed(transport_.settings.DefaultSpeed);
      break;
    case pc::kScanRight:
      transport_.SetSpeed(static_cast<std::uint16_t>(state.Speed + kSpeedKeyStep));
      break;
    case pc::kScanLeft:
      transport_.SetSpeed(static_cast<std::uint16_t>(state.Speed - kSpeedKeyStep));
      break;
    case pc::kScanHome:
      transport_.HomePosition();
      break;
    case pc::kScanPgUp:
      TapeBack();
      break;
    case pc::kScanPgDn:
      TapeForward();
      break;
    default:
      break;
  }
}

void Keyboard::EscapeAction() {
  playback_.StopIfPlaying();
  transport_.SetEnded();
  if (!program_.FileLoaded) machine_.runtime().Halt(0);  // the load is cut short at its next step
}

// Acts on a change of buttons, so holding one gives a single command. Both together do nothing but
// are remembered, so going from both back to left counts as a new press.
void Keyboard::PollMouse(Mouse& mouse) {
  const std::uint16_t buttons = mouse.ReadMouse().buttons;
  if (buttons == LastButtons) return;
  LastButtons = buttons;
  if (buttons != pc::kMouseLeftButton && buttons != pc::kMouseRightButton) return;
  // IRQ 1 masked at the interrupt controller: a key waits there until the command is done,
  // while the timer goes on playing.
  const std::uint8_t mask = machine_.In(pc::kPicData);
  machine_.Out(pc::kPicData, static_cast<std::uint8_t>(mask | kKeyboardIrqBit));
  // Puts the old mask back on leaving the function, by an exception too; a keyboard that was
  // already masked stays masked.
  struct Unmask {
    pc::Machine& machine;
    std::uint8_t mask;
    ~Unmask() { machine.Out(pc::kPicData, mask); }
  } unmask{machine_, mask};
  if (buttons == pc::kMouseLeftButton)
    ToggleStopPlay();
  else
    EscapeAction();
}

void Keyboard::ToggleStopPlay() {
  if (transport_.state().Playing) {
    playback_.PausePlayback();
    SavedTapeStep = TapeStep;
    TapeStep = PauseStep;
  } else {
    playback_.ResumePlayback();
    TapeStep = SavedTapeStep;
  }
}

// Signed arithmetic lets the target fall below the start: 3000 - 5000 is -2000, which goes to
// HomePosition.
void Keyboard::TapeBack() {
  const std::int32_t position = transport_.CurrentPosition() - TapeStep;
  if (position <= 0) {
    transport_.HomePosition();
  } else {
    transport_.SeekPosition(position);
  }
}

void Keyboard::TapeForward() {
  const std::int32_t position = transport_.CurrentPosition() + TapeStep;
  if (position >= transport_.state().SoundLength) {
    transport_.HomePosition();
  } else {
    transport_.SeekPosition(position);
  }
}

}  // namespace vox
