#pragma once
// The keyboard hook: keys become transport commands while the sample plays; the tape-jump
// step; the DOS shell from a key; this module's exit step, which reports a run-time error.
#include <cstdint>
#include <functional>

#include "config/program_state.h"
#include "display/mouse.h"
#include "engine/blaster.h"
#include "engine/playback.h"
#include "engine/transport.h"
#include "platform/machine/far_address.h"
#include "platform/machine/runtime.h"

namespace pc {
class Machine;
}

namespace vox {

inline constexpr std::uint8_t kKeyboardVector = 0x09;

class Keyboard {
 public:
  Keyboard(pc::Machine& machine,
           Transport& transport,
           Playback& playback,
           Blaster& blaster,
           const ProgramState& program);  // FileLoaded and ShellProcedure
  Keyboard(const Keyboard&) = delete;
  Keyboard& operator=(const Keyboard&) = delete;

  void KeyboardInit();
  void ComputeTapeStep(std::int32_t file_size);
  void HookKeyboard();
  void UnhookKeyboard();
  void ShellFromKeys();
  void ToggleStopPlay();
  // Esc: the sound stops and the program is to end (at once while the load still runs).
  void EscapeAction();
  // The file-manager build's mouse commands, run from its status loop: the left button alone
  // acts as Enter, the right one alone as Esc, once per press. The command runs with the
  // keyboard interrupt held off, so that a key typed meanwhile acts after it.
  void PollMouse(Mouse& mouse);
  void TapeBack();
  void TapeForward();
  pc::FarAddress HookAddress() const { return hook_address_; }

  std::uint16_t KeyWord = 0;
  bool InKeyHandler = false;
  bool RateLowered = false;
  std::uint16_t TapeStep = 0;
  std::uint16_t PauseStep = 0;
  std::uint16_t SavedTapeStep = 0;
  std::uint16_t LastButtons = 0;  // the buttons the previous mouse poll saw
  pc::FarAddress SavedKeyboardVector;

 private:
  void KeyboardHook();  // INT 09h
  void HandleKey();
  void KeyboardExit();

  pc::Machine& machine_;
  Transport& transport_;
  Playback& playback_;
  Blaster& blaster_;
  const ProgramState& program_;
  pc::FarAddress hook_address_;
  pc::ExitStep saved_exit_;
};

}  // namespace vox
