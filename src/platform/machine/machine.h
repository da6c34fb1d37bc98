#pragma once
// The emulated PC: memory, the port bus with its devices, the processor's interrupts, the
// BIOS, DOS, the run time and its console, and emulated time.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

#include "platform/machine/bios.h"
#include "platform/machine/console.h"
#include "platform/machine/cpu.h"
#include "platform/machine/dos.h"
#include "platform/machine/graphics/graphics_card.h"
#include "platform/machine/graphics/graphics_kernel.h"
#include "platform/machine/host.h"
#include "platform/machine/keyboard.h"
#include "platform/machine/machine_clock.h"
#include "platform/machine/machine_settings.h"
#include "platform/machine/memory.h"
#include "platform/machine/mouse_driver.h"
#include "platform/machine/pic.h"
#include "platform/machine/pit.h"
#include "platform/machine/port_bus.h"
#include "platform/machine/runtime.h"

namespace pc {

// The exit code of a program ended because an output of the host failed (a WAV file on a full
// disk, say): the I/O error code of the BSD sysexits, which no DOS or run-time error uses here.
inline constexpr int kOutputFailedExitCode = 74;

inline constexpr std::uint64_t kBusCycleClocks = 1;  // one ISA port access, about a microsecond
// A single-pixel write of the graphics kernel costs this many turns of the foreground's pace
// (idle=): at the default 40000 turns a second that is 20000 pixels a second, a 386-class
// machine drawing through the kernel's pixel routine.
inline constexpr int kPixelWriteTurns = 2;

class Machine final : public PortAccess {
 public:
  // The machine on the host's services (host.h); `host.files` is required.
  Machine(const MachineSettings& settings, const Host& host, const DosSetup& setup);
  // The same with only files and, if given, a console: no child processes, no audio output.
  Machine(const MachineSettings& settings, FileSystem& files, const DosSetup& setup, HostConsole* console = nullptr)
      : Machine(settings, Host{.files = &files, .console = console}, setup) {}
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  const MachineSettings& Settings() const { return settings_; }
  Memory& memory() { return memory_; }
  PortBus& bus() { return bus_; }
  Pic& pic() { return pic_; }
  Pit& pit() { return pit_; }
  Cpu& cpu() { return cpu_; }
  Bios& bios() { return bios_; }
  KeyboardController& keyboard() { return keyboard_; }
  Dos& dos() { return dos_; }
  RunTime& runtime() { return runtime_; }
  Console& console() { return console_; }
  // The graphics adapter chosen by video=; null with video=none.
  GraphicsCard* graphics() { return graphics_card_.get(); }
  GraphicsKernel& graphics_kernel() { return graphics_kernel_; }
  MouseDriver& mouse() { return mouse_; }
  // The services from outside. Change them on the foreground only, between safe points.
  Host& host() { return host_; }
  HostConsole& host_console() { return host_.console ? *host_.console : default_console_; }

  // Port access from code on the machine (PortAccess): stamped with the caller's time. A timer tick
  // makes two to ten of them, all from a handler with interrupts off: on the fast clock that
  // case is a few instructions inline, stamped on the handler's clock, with nothing that could
  // follow from it (a delivery waits for the handler's end; only a write to the PIT's channel
  // 0 or command port changes when IRQ 0 comes). Everything else takes the full way.
  std::uint8_t In(std::uint16_t port) override {
    if (std::uint64_t* clock = OneThreadHandlerClock()) {
      *clock += kBusCycleClocks;
      return bus_.InOneThread(port, *clock);
    }
    return InFully(port);
  }
  void Out(std::uint16_t port, std::uint8_t value) override {
    if (std::uint64_t* clock = OneThreadHandlerClock(); clock && port != kPitChannel0 && port != kPitCommand) {
      *clock += kBusCycleClocks;
      bus_.OutOneThread(port, value, *clock);
      return;
    }
    OutFully(port, value);
  }

  // Emulated time in PIT clocks (the clock's threading rules: machine_clock.h).
  std::uint64_t Now() const { return clock_.Now(); }
  bool FastClock() const { return clock_.Fast(); }
  // The foreground moves time itself: on the fast clock, or while starting up ahead.
  bool ForegroundMovesTime() const { return FastClock() || StartingUpAhead(); }
  // The time driver (the audio sink's thread; the foreground on the fast clock) moves time
  // to `time`, delivering every IRQ 0 that falls before it at its own time.
  void AdvanceTo(std::uint64_t time);
  // On the fast clock the foreground's own moves of time between events (Idle, safe points)
  // leave the PIT's speaker edges to be stamped at the next event, at their own times; AdvanceTo
  // and this bring them up to the machine's time, for a reader of the levels (the last frames
  // at the end).
  void BringDevicesToNow();
  // On the fast clock, a move by the foreground is told to the host's audio output, so that it
  // can render what is complete (there is no sound card to ask for frames then).

  // Start-up ahead of the clock. Until a program first makes itself heard or waits for the
  // user, nothing it does can be seen to take time: the foreground moves emulated time itself,
  // as on the fast clock, and the time driver leaves it alone. Every emulated duration stays
  // what it is (the BIOS ticks a calibration counts, the DSP's delays); only the wall clock
  // does not wait for them. It ends for good at the first of: a count written to PIT channel
  // 0 (the program starts its timer), a beep, a wait for a key, a paced loop (Idle), a child
  // process, or EndStartUpAhead() from anywhere else. Call it before the time driver starts.
  void RunStartUpAhead();
  void EndStartUpAhead();
  bool StartingUpAhead() const { return clock_.StartingUpAhead(); }
  // When it ends, the host's audio output hears it (HostAudio::StartUpAheadEnded), once, on the
  // foreground: the time driver takes over.

  // Asks the program to end with `exit_code` through its exit chain, at the foreground's next
  // safe point; from any thread (an output that failed on the sound thread). The first wins.
  void RequestEnd(int exit_code) {
    int none = 0;
    end_request_.compare_exchange_strong(none, exit_code, std::memory_order_acq_rel);
  }

  // A safe point of the foreground: host input is polled, keys are typed, interrupts that
  // wait are delivered and, on the fast clock, time moves by one PIT clock (inline when that is
  // all there is to do: a calibration loop makes hundreds of thousands of them).
  void SafePoint() {
    if (FastClock()) {
      FastSafePoint(1);
      return;
    }
    SafePoint(1);
  }
  // Called once a turn by the foreground loops that run as fast as they can: paces them to
  // `idle` turns a second of emulated time.
  void Idle() {
    listening_for_keys_ = true;  // a loop that turns until something happens: keys may come
    if (!FastClock()) {
      PacedIdle();
      return;
    }
    FastSafePoint(clock_.NextIdleStep());
  }
  // Up to `turns` (at least 1) turns of Idle, exactly as that many calls would make them,
  // ending after the first that does more than move the time: the one that reaches an IRQ 0,
  // an audio window, a key or the host's poll, after which the caller's state may have
  // changed. Returns the turns made. On the fast clock the turns before it only move the time,
  // so whatever else they would check cannot change between them: it is looked at once, and
  // a loop that only counts its turns (the status line's) runs them at a third of the cost.
  std::uint32_t IdleTurns(std::uint32_t turns) {
    if (!FastClock() || !FastTurnQuietBesidesTime()) {
      Idle();
      return 1;
    }
    const MachineClock::QuietTurns made = clock_.MoveQuietTurns(turns);
    if (made.loud) SafePoint(made.loud_step);
    return made.done;
  }
  // The millisecond busy-wait delay.
  void Delay(std::uint32_t ms);
  // A tone on the PC speaker for `ms` (the console's bell).
  void Beep(std::uint16_t hz, std::uint32_t ms);

 private:
  void SafePoint(std::uint64_t fast_clock_step);
  // On the fast clock: a safe point that moves time by `step`, inline on most turns, when
  // nothing else is due.
  void FastSafePoint(std::uint64_t step) {
    const std::uint64_t time = Now() + step;
    if (FastTurnOnlyMovesTime(time)) {
      clock_.StepTo(time);
      return;
    }
    SafePoint(step);
  }
  void PacedIdle();  // Idle on the real clock
  // On the fast clock, on the foreground: a safe point that moves time to `time` would do
  // nothing else (it stays in the clock's quiet window, no interrupt waits, no end or fault is
  // asked for, the host poll is not due). Counts the safe point.
  bool FastTurnOnlyMovesTime(std::uint64_t time) {
    return clock_.QuietBefore(time) && FastTurnQuietBesidesTime() && clock_.CountQuietSafePoint();
  }
  // The conditions of FastTurnOnlyMovesTime besides the time and the poll's count.
  bool FastTurnQuietBesidesTime() {
    return clock_.QuietFor(host_.audio) && !cpu_.ForegroundHandlerClock() && pic_.Requests() == 0 && keyboard_.Idle() &&
           !fault_waiting_.load(std::memory_order_relaxed) &&
           (end_request_.load(std::memory_order_relaxed) == 0 || end_requested_);
  }
  std::uint8_t InFully(std::uint16_t port);
  void OutFully(std::uint16_t port, std::uint8_t value);
  // The clock of a handler with interrupts off, when the foreground is the only thread.
  std::uint64_t* OneThreadHandlerClock() { return FastClock() ? cpu_.ForegroundHandlerClock() : nullptr; }
  void WaitForInput();  // the console's wait for a key
  bool KeysScheduled() const { return next_scheduled_key_ < settings_.keys.size(); }
  // A scheduled key is typed when its time has come and the program listens for keys: it has
  // put a handler of its own on INT 09h, or waited for a key (the console's wait, a turn of
  // Idle). Until then the key is held, since a program discards the keys typed before it
  // listens, and the schedule's keys are meant for it.
  bool ListeningForKeys() {
    if (!listening_for_keys_ && cpu_.GetVector(kKeyboardInterrupt) != keyboard_.BiosHandler())
      listening_for_keys_ = true;
    return listening_for_keys_;
  }
  std::uint64_t AccessTime() {
    if (std::uint64_t* clock = cpu_.HandlerClock()) {
      *clock += kBusCycleClocks;  // inside a handler with interrupts off, time is the handler's
      return *clock;
    }
    return ForegroundAccessTime();
  }
  std::uint64_t ForegroundAccessTime();  // AccessTime outside a handler with interrupts off
  void RethrowDriverFault();             // an exception from a handler on the time driver, on the foreground
  // What the PIC lets through; a handler's exception on the time driver is kept.
  void Deliver() {
    if (pic_.Requests() == 0) return;
    if (FastClock()) {
      cpu_.DeliverPending();  // the foreground alone: a handler's exception goes straight to it
    } else {
      DeliverRequests();
    }
  }
  void DeliverRequests();
  // Delivers every IRQ 0 up to `time` and moves time there; returns when the next IRQ 0 falls.
  std::uint64_t DeliverIrq0sTo(std::uint64_t time);
  void AdvanceFast(std::uint64_t time);  // AdvanceTo on the fast clock, on the foreground
  void TypeScheduledKeys();
  void ScheduledMouseEvent(const ScheduledMouse& event);

  // Which thread touches what (the threads: machine_clock.h). On the fast clock the foreground
  // is the only thread, so the bus lock and the interrupt flag's lock are left out
  // (BusLock::SetOneThread, Cpu::SetOneThread).
  MachineSettings settings_;  // read-only after construction
  MachineClock clock_;
  Host host_;                    // foreground alone (the time driver never looks at it)
  HostConsole default_console_;  // no screen, no keys: for a host without a console
  Memory memory_;
  PortBus bus_;
  Pic pic_;
  Pit pit_;
  Cpu cpu_;
  RunTime runtime_;
  Bios bios_;
  KeyboardController keyboard_;
  Dos dos_;
  Console console_;
  std::unique_ptr<GraphicsCard> graphics_card_;
  GraphicsKernel graphics_kernel_;
  MouseDriver mouse_;

  // The key schedule (keys=): foreground alone, at safe points; the next key not yet typed.
  std::size_t next_scheduled_key_ = 0;
  bool listening_for_keys_ = false;  // once set, stays: see ListeningForKeys
  std::mutex fault_mutex_;
  std::exception_ptr driver_fault_;         // an exception that escaped a handler on the time driver
  std::atomic<int> end_request_{0};         // RequestEnd's code, taken by a safe point; any thread
  bool end_requested_ = false;              // foreground: the end was started once
  std::atomic<bool> fault_waiting_{false};  // driver_fault_ is set: a look without the lock
};

}  // namespace pc
