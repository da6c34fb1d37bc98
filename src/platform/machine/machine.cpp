#include "platform/machine/machine.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace pc {

namespace {
constexpr std::uint32_t kKeyWaitMs = 4;  // one turn of a console wait for a key
}  // namespace

void HostConsole::WaitForInput(Machine&, std::chrono::milliseconds timeout) { std::this_thread::sleep_for(timeout); }

Machine::Machine(const MachineSettings& settings, const Host& host, const DosSetup& setup)
    : settings_(settings),
      clock_(settings.clock, settings.idle_turns_per_second),
      host_(host),
      memory_(kHeapOrigin + settings.memory_bytes),
      pic_(bus_),
      pit_(bus_),
      cpu_(memory_, bus_, pic_),
      runtime_(kHeapOrigin, settings.memory_bytes),
      bios_(memory_, cpu_, *this, settings_),
      keyboard_(bus_, cpu_, bios_, memory_, *this),
      dos_(
          memory_,
          runtime_,
          *host.files,
          setup,
          [this] { SafePoint(); },
          [this](const std::string& program, const std::string& tail, int& exit_code) {
            if (!host_.processes) return DosError::kFileNotFound;  // no command processor to run
            return host_.processes->Execute(*this, program, tail, exit_code);
          }),
      console_(
          memory_,
          bios_,
          ConsoleLinks{
              .safe_point = [this] { SafePoint(); },
              .check_io = [this] { runtime_.CheckInOutRes(); },
              .wait_for_input = [this] { WaitForInput(); },
              .input_ended = [this] { return host_console().InputEnded() && keyboard_.Idle() && !KeysScheduled(); },
              .standard_output = [this](std::string_view text) { host_console().StandardOutput(text); },
              .plain_line = [this](std::string_view line) { host_console().PlainLine(line); },
              .beep = [this](std::uint16_t hz, std::uint32_t ms) { Beep(hz, ms); },
              .in_graphics = [this] { return graphics_card_ && graphics_card_->State() == VideoState::kGraphics; },
          }),
      graphics_card_(settings.video == VideoAdapter::kNone ? nullptr : std::make_unique<GraphicsCard>(settings.video)),
      graphics_kernel_(graphics_card_.get(),
                       dos_,
                       bios_,
                       [this] {
                         for (int turn = 0; turn < kPixelWriteTurns; ++turn) Idle();
                       }),
      mouse_(memory_, cpu_, bios_, [this](bool on) { host_console().SetMouseReporting(on); }) {
  cpu_.SetNowSource(clock_.NowSource());
  if (graphics_card_) graphics_card_->SetStateChangeHook([this] { clock_.PollHostSoon(); });
  if (FastClock()) {
    // The foreground alone runs the machine then: the time driver is the foreground itself.
    bus_.Lock().SetOneThread();
    cpu_.SetOneThread();
  }
  // A mouse driver is there when something can move the mouse: the screen, or mouse events
  // among the scheduled keys.
  const bool scheduled_mouse =
      std::any_of(settings_.keys.begin(), settings_.keys.end(), [](const ScheduledKey& key) { return key.mouse; });
  if (settings_.mouse && (host_console().MouseAvailable() || scheduled_mouse)) mouse_.Install();
  // The interrupt vectors a DOS machine has filled by the time a program starts: everything
  // else points at an IRET.
}

void Machine::DeliverRequests() {
  try {
    cpu_.DeliverPending();
  } catch (...) {
    if (cpu_.OnForeground()) throw;
    std::lock_guard lock(fault_mutex_);
    if (!driver_fault_) driver_fault_ = std::current_exception();
    fault_waiting_.store(true, std::memory_order_release);
  }
}

// DeliverIrq0sTo and AdvanceFast are inlined into their few callers here (AdvanceTo and the
// safe point): on the fast clock each of the 16000 IRQ 0s a second passes through both, and
// a call less each is about 2 % of a whole render's instructions.
[[gnu::always_inline]] inline std::uint64_t Machine::DeliverIrq0sTo(std::uint64_t time) {
  for (;;) {
    std::uint64_t irq;
    {
      std::lock_guard lock(bus_.Lock());
      irq = pit_.NextIrq0();
      if (irq > time) {
        pit_.Advance(time);
        clock_.MoveForwardTo(time);
        return irq;
      }
      pit_.Advance(irq);
      pit_.TakeIrq0();
      pic_.Request(0);
    }
    clock_.MoveForwardTo(irq);
    Deliver();
  }
}

void Machine::BringDevicesToNow() {
  std::lock_guard lock(bus_.Lock());
  pit_.Advance(Now());
}

void Machine::AdvanceTo(std::uint64_t time) {
  if (FastClock() && cpu_.OnForeground()) {
    AdvanceFast(time);
    BringDevicesToNow();  // the caller may read the levels next
    return;
  }
  DeliverIrq0sTo(time);
  Deliver();
}

[[gnu::always_inline]] inline void Machine::AdvanceFast(std::uint64_t time) {
  if (clock_.QuietBefore(time) && clock_.QuietFor(host_.audio)) {
    // On the fast clock the foreground alone moves time and reaches the devices. A move that
    // stays before the next IRQ 0 and the audio output's next window changes nothing but the
    // time. The speaker's edges on the way are stamped at their own times when the PIT is next
    // advanced: at a port access, an IRQ 0, or before a window is rendered.
    clock_.StepTo(time);
    return;
  }
  const std::uint64_t next_irq = DeliverIrq0sTo(time);
  Deliver();
  // The host's services are the foreground's: the audio thread never looks at them. Most moves
  // come before the audio output's next window: it is asked again only at its own time.
  const std::uint64_t next_key = KeysScheduled() ? settings_.keys[next_scheduled_key_].time_clocks : kNever;
  clock_.RenewQuietWindow(next_irq, next_key, host_.audio);
}

std::uint8_t Machine::InFully(std::uint16_t port) { return bus_.In(port, AccessTime()); }

void Machine::OutFully(std::uint16_t port, std::uint8_t value) {
  bus_.Out(port, value, AccessTime());
  if (port == kPitChannel0 || port == kPitCommand) clock_.EndQuietWindow();  // IRQ 0 may come sooner now
  if (port == kPitChannel0 && StartingUpAhead()) EndStartUpAhead();
  // An unmask or an end of interrupt lets a latched request through right after the write.
  if (pic_.Requests() != 0 && cpu_.OnForeground() && !cpu_.HandlerClock()) cpu_.DeliverPending();
}

std::uint64_t Machine::ForegroundAccessTime() {
  if (!cpu_.OnForeground()) return Now();
  SafePoint();
  return clock_.StampForegroundAccess(kBusCycleClocks);
}

void Machine::RunStartUpAhead() { clock_.BeginStartUpAhead(); }

void Machine::EndStartUpAhead() {
  if (!cpu_.OnForeground() || !clock_.EndStartUpAhead()) return;
  if (host_.audio) host_.audio->StartUpAheadEnded();
}

void Machine::WaitForInput() {
  EndStartUpAhead();
  listening_for_keys_ = true;
  // On the fast clock a wait for a key lets emulated time run on to the keys it will type.
  if (FastClock()) AdvanceTo(Now() + std::uint64_t{kPitClockHz} * kKeyWaitMs / 1000);
  if (!FastClock() || !KeysScheduled()) host_console().WaitForInput(*this, std::chrono::milliseconds(kKeyWaitMs));
}

void Machine::TypeScheduledKeys() {
  while (next_scheduled_key_ < settings_.keys.size() && settings_.keys[next_scheduled_key_].time_clocks <= Now()) {
    // Taken before it is typed: the key's action runs inside Type and reaches safe points.
    const ScheduledKey& key = settings_.keys[next_scheduled_key_++];
    if (key.mouse) {
      ScheduledMouseEvent(*key.mouse);
    } else if (auto stroke = KeyStrokeForName(key.name)) {
      keyboard_.Type(ScanCodesForKeyStroke(*stroke));
    }
  }
}

void Machine::ScheduledMouseEvent(const ScheduledMouse& event) {
  const int column = event.column ? event.column - 1 : mouse_.Column();
  const int row = event.row ? event.row - 1 : mouse_.Row();
  const std::uint16_t held = mouse_.Buttons();
  switch (event.action) {
    case ScheduledMouse::Action::kClick:  // the driver keeps a press that a read has not seen
      mouse_.HostEvent(column, row, static_cast<std::uint16_t>(held | event.button_bit));
      mouse_.HostEvent(column, row, static_cast<std::uint16_t>(held & ~event.button_bit));
      break;
    case ScheduledMouse::Action::kPress:
      mouse_.HostEvent(column, row, static_cast<std::uint16_t>(held | event.button_bit));
      break;
    case ScheduledMouse::Action::kRelease:
      mouse_.HostEvent(column, row, static_cast<std::uint16_t>(held & ~event.button_bit));
      break;
  }
}

void Machine::RethrowDriverFault() {
  std::exception_ptr fault;
  {
    std::lock_guard lock(fault_mutex_);
    fault = std::exchange(driver_fault_, nullptr);
    fault_waiting_.store(false, std::memory_order_relaxed);
  }
  if (fault) std::rethrow_exception(fault);
}

void Machine::SafePoint(std::uint64_t fast_clock_step) {
  if (!cpu_.OnForeground() || cpu_.ForegroundHandlerClock()) return;  // not inside a tick
  if (fault_waiting_.load(std::memory_order_acquire)) RethrowDriverFault();
  if (!end_requested_) {
    if (const int code = end_request_.load(std::memory_order_acquire); code != 0) {
      end_requested_ = true;  // once: the exit chain's own safe points go on as usual
      runtime_.Halt(code);
    }
  }
  if (FastClock()) {
    AdvanceFast(Now() + fast_clock_step);
  } else if (StartingUpAhead()) {
    AdvanceTo(Now() + fast_clock_step);
  }
  if (clock_.HostPollDue()) host_console().Poll(*this);
  if (KeysScheduled() && settings_.keys[next_scheduled_key_].time_clocks <= Now() && ListeningForKeys())
    TypeScheduledKeys();
  keyboard_.Service();
  cpu_.DeliverPending();
}

void Machine::PacedIdle() {
  if (StartingUpAhead()) EndStartUpAhead();
  SafePoint();
  // The pacing sleeps in chunks of the host's choice, asked for once a chunk; a key ends one early.
  if (!clock_.PaceChunkStarted()) clock_.StartPaceChunk(host_console().PaceChunk());
  if (!clock_.PaceTurnEndsChunk()) return;
  const auto real_now = std::chrono::steady_clock::now();
  const auto deadline = clock_.NextPaceDeadline(real_now);
  // The wait ends early when a key comes, so the chunks can be long without a late key; once
  // no input can come any more, it is a plain sleep.
  if (deadline > real_now) {
    host_console().WaitForInput(*this, std::chrono::ceil<std::chrono::milliseconds>(deadline - real_now));
    if (host_console().InputEnded()) std::this_thread::sleep_until(deadline);
  }
  clock_.StartPaceChunk(host_console().PaceChunk());  // after the wait, which may have brought a key
}

void Machine::Beep(std::uint16_t hz, std::uint32_t ms) {
  EndStartUpAhead();
  // A square wave from PIT channel 2 through the speaker gate, as the run time's sound does.
  const std::uint32_t divisor = hz ? kPitClockHz / hz : 0;
  Out(kPitCommand, 0xB6);  // channel 2, low then high byte, mode 3
  Out(kPitChannel2, static_cast<std::uint8_t>(divisor));
  Out(kPitChannel2, static_cast<std::uint8_t>(divisor >> 8));
  const std::uint8_t gate = In(kSystemControl);
  Out(kSystemControl, gate | 0x03);
  Delay(ms);
  Out(kSystemControl, gate & 0xFC);
}

void Machine::Delay(std::uint32_t ms) {
  for (std::uint32_t i = 0; i < ms; ++i) {
    SafePoint();
    if (ForegroundMovesTime()) {
      AdvanceTo(Now() + kPitClockHz / 1000);
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
}

}  // namespace pc
