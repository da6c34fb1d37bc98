#pragma once
// What the emulated PC needs of the world around it, in one place. The machine calls out only
// through a `Host`, and the host calls in only through the machine's own services; nothing in
// platform/machine includes a header of the operating system or of a host backend, so a test
// builds a machine on fakes and the Linux backends (platform/host) stay replaceable.
//
// Out of the machine, through the services below, each one small interface that one backend
// implements (all but the files may be left out; the machine then behaves as a PC with no such
// device attached):
//   files      DOS file services on drive C: and the floppies        FileSystem (file_system.h)
//   console    the screen and keys: polled at safe points, waited on HostConsole
//   processes  DOS program execution (function 4Bh)                  HostProcesses
//   audio      the sound output, which is also the time driver        HostAudio
//
// Into the machine, from the backends:
//   - the time driver (the audio output's thread, or the foreground on the fast clock) moves
//     emulated time with Machine::AdvanceTo, which delivers IRQ 0 on the way;
//   - keys go to KeyboardController::Type from HostConsole::Poll, on the foreground thread at a
//     safe point, so IRQ 1 runs there;
//   - the device models' level tracks (SoundHardware::Outputs) are what the audio output
//     renders; the text screen is video memory (Machine::memory) and the BIOS cursor.
//
// Where the other backends plug in:
//   - a graphics presenter (a window, terminal images) is the console's: the console runs it
//     from its Poll at safe points, with Machine::graphics() (GraphicsAdapter), and reads a
//     window's own events in the same call (host::TerminalHost::AttachGraphics); a backend
//     that is no console's would be one more service here, called from Machine::SafePoint;
//   - the mouse: the console reads the host's mouse events in its Poll and hands them to the
//     emulated INT 33h driver (Machine::mouse), as keys go to the keyboard controller;
//     HostConsole::MouseAvailable says whether the screen can report clicks;
//   - another sound output (a native sound server): one more AudioSink (host/audio_sink.h)
//     behind the same audio output, nothing here.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/machine/file_system.h"

namespace pc {

class Machine;

// The screen and keys: the terminal, or the standard streams without one. Every function runs
// on the foreground thread. The defaults are a machine with no screen and no keyboard attached.
class HostConsole {
 public:
  virtual ~HostConsole() = default;
  // At safe points, about once a millisecond: keys into the keyboard controller, the screen
  // drawn when a frame is due, signals.
  virtual void Poll(Machine&) {}
  // Sleeps until input may have come, at most `timeout` (the default just sleeps).
  virtual void WaitForInput(Machine&, std::chrono::milliseconds timeout);
  // How long the foreground's paced loops (Machine::Idle) sleep at a time. A key ends a sleep
  // early whatever its length; a host showing something that moves asks for short ones.
  virtual std::chrono::milliseconds PaceChunk() const { return std::chrono::milliseconds(50); }
  // No key can come any more (standard input at its end): a wait for a key returns at once.
  virtual bool InputEnded() const { return false; }
  // The DOS standard output handle.
  virtual void StandardOutput(std::string_view) {}
  // A console line, for a host that shows no live screen.
  virtual void PlainLine(std::string_view) {}
  // Around a child process that takes the screen and keys over: the host hands them over and
  // takes them back, the emulated screen then blank with the cursor at the top left.
  virtual void SuspendForChild(Machine&) {}
  virtual void ResumeAfterChild(Machine&) {}
  // The screen can report the mouse (a terminal that sends mouse reports, a window); the
  // mouse driver is installed only then. Reports flow only while they are switched on.
  virtual bool MouseAvailable() const { return false; }
  virtual void SetMouseReporting(bool) {}
};

// DOS program execution: the child runs on the host while the machine keeps time (the sample
// plays on). Runs on the foreground thread.
class HostProcesses {
 public:
  virtual ~HostProcesses() = default;
  // Runs `program` (a DOS name; empty for the host's own command processor) with the command
  // tail; DOS error 0 when it ran, with the child's exit code in `exit_code`.
  virtual DosError Execute(Machine& machine, const std::string& program, const std::string& tail, int& exit_code) = 0;
};

// The sound output as the machine sees it. On the real clock it is the time driver and calls
// Machine::AdvanceTo from its own thread; the machine calls it only when the start-up that ran
// ahead of the clock ends (Machine::RunStartUpAhead), so that it starts. On the fast clock the
// foreground moves time, and tells the audio output after each move so that it can render
// every window that is complete. Both calls come on the foreground thread.
class HostAudio {
 public:
  virtual ~HostAudio() = default;
  // Returns the time before which it needs no call (0: at every move), so that the fast clock's
  // many small moves can skip it.
  virtual std::uint64_t ForegroundMovedTime(std::uint64_t /*now*/) { return 0; }
  virtual void StartUpAheadEnded() {}
};

// The machine's services from outside. Set before the program runs; `audio` is attached later
// (the audio output needs the machine's sound devices first), on the foreground.
struct Host {
  FileSystem* files = nullptr;  // required; fixed when the machine is built
  HostConsole* console = nullptr;
  HostProcesses* processes = nullptr;
  HostAudio* audio = nullptr;
};

}  // namespace pc
