#pragma once
// A fresh emulated PC on the fast clock with the engine modules and the shell module of one
// build, a sample playing from the heap origin, and a fake command processor that records
// every call and answers a chosen DOS error.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/settings.h"
#include "display/direct_video.h"
#include "display/text_cursor.h"
#include "display/window_manager.h"
#include "driver/shell.h"
#include "engine/blaster.h"
#include "engine/playback.h"
#include "engine/timer_pump.h"
#include "engine/transport.h"
#include "platform/machine/machine.h"
#include "platform/machine/sound_hardware.h"
#include "unit/machine/machine_fixture.h"

namespace shell_test {

inline constexpr pc::FarAddress kSampleStart{0x10000, 0};  // the heap origin, above 1 MiB
inline constexpr std::int32_t kHeapBytes = 1 << 20;        // the test machine's free heap

// What the machine looked like while the command processor ran.
struct ExecCall {
  std::string program;
  std::string tail;
  std::vector<std::string> lines_before;  // console lines written before the call
  std::uint32_t block_paragraphs;
  pc::FarAddress heap_top;
  bool interrupts_enabled;
  std::uint16_t timer_rate;
  std::uint16_t cursor_shape;
  bool skip_old_clock;
};

// The main flow's state as the shell sees it after the start-up: the free memory and the name.
inline vox::ProgramState StartedProgram(std::int32_t free_memory_at_start) {
  vox::ProgramState program;
  program.FreeMemoryAtStart = free_memory_at_start;
  program.ProgramNameText = "Voxtane...";
  return program;
}

struct ShellRig {
  explicit ShellRig(vox::Build build = vox::Build::kText, std::string_view machine_text = "blaster=none")
      : pc(pc::ClockMode::kFast, machine_text),
        sound(pc.machine),
        transport(pc.machine),
        blaster(pc.machine),
        pump(pc.machine, transport, blaster),
        playback(pc.machine, transport, pump, blaster),
        screen(pc.machine),
        video(pc.machine),
        windows(pc.machine, video),
        shell(pc.machine, transport, playback, screen, player, program, program.StatusRow) {
    blaster.Init();
    playback.SoundEngineInit();
    machine().host().processes = &processes;
    shell.Display.DrawStatusBox = [this] { ++status_boxes_drawn; };
    windows.WindowInit();
    if (build == vox::Build::kFileManager) shell.Display.ResetScreenWindow = [this] { windows.ResetScreenWindow(); };
  }

  pc::Machine& machine() { return pc.machine; }
  vox::TransportState& state() { return vox::WritableTransportState(transport); }

  // A sample of `length` bytes laid at kSampleStart (plus `offset`) and playing, the heap top
  // behind it, as the load leaves them.
  void Play(std::int32_t length, std::uint16_t offset = 0) {
    const pc::FarAddress start{kSampleStart.segment, offset};
    machine().runtime().SetHeapTop(pc::FarAddress::Normalised(start.Linear() + static_cast<std::uint64_t>(length)));
    playback.StartPlayback(start, length, 8000, vox::kDeviceSpeaker);
  }

  // The paragraph count DOS function 4Ah is asked for to end the block at `end`.
  std::uint32_t ParagraphsTo(pc::FarAddress end) const {
    return end.segment + (end.offset + 15u) / 16u - pc::kPspSegment;
  }

  std::string ScreenRow(int row) { return pc.ScreenRow(row, 0, 80); }

  // The "command processor": records what the machine looked like when it ran.
  pc::DosError Exec(const std::string& command, const std::string& tail, int& exit_code) {
    pc::Machine& m = machine();
    calls.push_back(ExecCall{command,
                             tail,
                             pc.host.lines,
                             m.dos().ProgramBlockParagraphs(),
                             m.runtime().HeapTop(),
                             m.cpu().InterruptsEnabled(),
                             transport.state().TimerRate,
                             m.bios().CursorShape(),
                             transport.state().SkipOldClock});
    if (during_exec) during_exec();
    exit_code = 0;
    return answer;
  }

  machine_test::TestPc pc;
  pc::SoundHardware sound;
  vox::Transport transport;
  vox::Blaster blaster;
  vox::TimerPump pump;
  vox::Playback playback;
  vox::TextCursor screen;
  vox::DirectVideo video;
  vox::WindowManager windows;
  vox::PlayerSettings player;
  vox::ProgramState program = StartedProgram(kHeapBytes);
  vox::Shell shell;

  machine_test::FunctionProcesses processes{[this](const std::string& command,
                                                   const std::string& tail,
                                                   int& exit_code) { return Exec(command, tail, exit_code); }};
  std::vector<ExecCall> calls;
  pc::DosError answer = pc::DosError::kNone;
  std::function<void()> during_exec;  // what the "child" does meanwhile
  int status_boxes_drawn = 0;
};

}  // namespace shell_test
