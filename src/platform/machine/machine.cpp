#include "platform/machine/machine.h"

#include <algorithm>
#include <thread>
#include <utility>

namespace pc {

namespace {
constexpr std::uint32_t kSafePointsPerClockRead = 16;
constexpr std::uint32_t kKeyWaitMs = 4;  // one turn of a console wait for a key
}  // namespace

void HostConsole::WaitForInput(Machine&, std::chrono::milliseconds timeout) { std::this_thread::sleep_for(timeout); }

Machine::Machine(const MachineSettings& settings, const Host& host, const DosSetup& setup)
    : settings_(settings),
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
  cpu_.SetNowSource(&now_);
  if (FastClock()) {
    // The foreground alone runs the machine then: the time driver is the foreground itself.
    bus_.Lock().SetOneThread();
    cpu_.SetOneThread();
  }
  idle_step_clocks_ = kPitClockHz / settings_.idle_turns_per_second;
  idle_step_remainder_ = kPitClockHz % settings_.idle_turns_per_second;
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
        StoreNow(time);
        return irq;
      }
      pit_.Advance(irq);
      pit_.TakeIrq0();
      pic_.Request(0);
    }
    StoreNow(irq);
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
  if (time < fast_quiet_until_ && host_.audio == fast_quiet_audio_) {
    // On the fast clock the foreground alone moves time and reaches the devices. A move that
    // stays before the next IRQ 0 and the audio output's next window changes nothing but the
    // time. The speaker's edges on the way are stamped at their own times when the PIT is next
    // advanced: at a port access, an IRQ 0, or before a window is rendered.
    now_.store(time, std::memory_order_release);
    return;
  }
  const std::uint64_t next_irq = DeliverIrq0sTo(time);
  Deliver();
  // The host's services are the foreground's: the audio thread never looks at them. Most moves
  // come before the audio output's next window: it is asked again only at its own time.
  if (host_.audio != fast_quiet_audio_ || Now() >= fast_audio_due_) {
    fast_audio_due_ = host_.audio ? host_.audio->ForegroundMovedTime(Now()) : kNever;
    fast_quiet_audio_ = host_.audio;  // another audio output attached later is asked at once
  }
  const std::uint64_t next_key = KeysScheduled() ? settings_.keys[next_scheduled_key_].time_clocks : kNever;
  fast_quiet_until_ = std::min({next_irq, fast_audio_due_, next_key});
}

std::uint8_t Machine::InFully(std::uint16_t port) { return bus_.In(port, AccessTime()); }

void Machine::OutFully(std::uint16_t port, std::uint8_t value) {
  bus_.Out(port, value, AccessTime());
  if (port == kPitChannel0 || port == kPitCommand) fast_quiet_until_ = 0;  // IRQ 0 may come sooner now
  if (port == kPitChannel0 && StartingUpAhead()) EndStartUpAhead();
  // An unmask or an end of interrupt lets a latched request through right after the write.
  if (pic_.Requests() != 0 && cpu_.OnForeground() && !cpu_.HandlerClock()) cpu_.DeliverPending();
}

std::uint64_t Machine::ForegroundAccessTime() {
  if (!cpu_.OnForeground()) return Now();
  SafePoint();
  foreground_clock_ = std::max(foreground_clock_ + kBusCycleClocks, Now());
  return foreground_clock_;
}

void Machine::RunStartUpAhead() {
  if (!FastClock()) starting_up_ahead_.store(true, std::memory_order_release);
}

void Machine::EndStartUpAhead() {
  if (!cpu_.OnForeground() || !starting_up_ahead_.exchange(false, std::memory_order_acq_rel)) return;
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
  // Reading the clock costs more than the rest of a safe point: look at it every few turns.
  const std::uint32_t per_clock_read = FastClock() ? kFastSafePointsPerClockRead : kSafePointsPerClockRead;
  if (++safe_points_since_clock_ >= per_clock_read) {
    safe_points_since_clock_ = 0;
    const auto real_now = std::chrono::steady_clock::now();
    if (real_now - last_poll_ >= std::chrono::milliseconds(1)) {
      last_poll_ = real_now;
      host_console().Poll(*this);
    }
  }
  if (KeysScheduled() && settings_.keys[next_scheduled_key_].time_clocks <= Now() && ListeningForKeys())
    TypeScheduledKeys();
  keyboard_.Service();
  cpu_.DeliverPending();
}

void Machine::PacedIdle() {
  if (StartingUpAhead()) EndStartUpAhead();
  SafePoint();
  // The pacing sleeps in chunks of the host's choice, asked for once a chunk; a key ends one early.
  if (idle_chunk_turns_ == 0) StartPaceChunk();
  if (++idle_turns_ < idle_chunk_turns_) return;
  idle_turns_ = 0;
  const auto real_now = std::chrono::steady_clock::now();
  pace_deadline_ += idle_chunk_;
  if (pace_deadline_ < real_now - std::chrono::milliseconds(100) ||
      pace_deadline_ > real_now + std::chrono::seconds(1)) {
    pace_deadline_ = real_now;  // far behind (or a first turn): keep pace from here, do not race
  }
  // The wait ends early when a key comes, so the chunks can be long without a late key; once
  // no input can come any more, it is a plain sleep.
  if (pace_deadline_ > real_now) {
    host_console().WaitForInput(*this, std::chrono::ceil<std::chrono::milliseconds>(pace_deadline_ - real_now));
    if (host_console().InputEnded()) std::this_thread::sleep_until(pace_deadline_);
  }
  StartPaceChunk();  // after the wait, which may have brought a key
}

void Machine::StartPaceChunk() {
  idle_chunk_ = host_console().PaceChunk();
  idle_chunk_turns_ = std::max<std::uint32_t>(
      1, static_cast<std::uint32_t>(settings_.idle_turns_per_second * idle_chunk_.count() / 1000));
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
