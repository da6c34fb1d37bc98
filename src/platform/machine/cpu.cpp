#include "platform/machine/cpu.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

namespace pc {

namespace {
// The innermost handler context on this thread, when it is not a machine's foreground: the
// time driver's (a plain pointer, so that looking at it is a single thread-local read).
thread_local Cpu::Context* t_driver_top = nullptr;
}  // namespace

Cpu::Cpu(Memory& memory, PortBus& bus, Pic& pic)
    : memory_(memory),
      bus_(bus),
      pic_(pic),
      foreground_thread_(std::this_thread::get_id()),
      foreground_context_(new Context{this, true, true, 0}),
      foreground_top_(foreground_context_.get()) {
  memory_.Write8(kIretStub, kIretOpcode);
  for (int n = 0; n < 256; ++n) SetVector(static_cast<std::uint8_t>(n), kIretStub);
}

Cpu::~Cpu() = default;

void Cpu::SetVector(std::uint8_t number, FarAddress code) {
  memory_.WriteFar(FarAddress{0, static_cast<std::uint16_t>(number * 4)}, code);
}

FarAddress Cpu::RegisterHandler(std::string name, InterruptHandler handler) {
  const int index = slot_count_.load(std::memory_order_relaxed);
  if (index >= kMaxHandlers) throw std::logic_error("too many interrupt handlers");
  slots_[static_cast<std::size_t>(index)] = Slot{std::move(name), std::move(handler)};
  const FarAddress code{kRomSegment, static_cast<std::uint16_t>(kHandlerBase + index * 16)};
  memory_.Write8(code, 0x50);  // "push ax": any first byte but IRET marks a driver
  slot_count_.store(index + 1, std::memory_order_release);
  return code;
}

void Cpu::CallUnregistered(FarAddress code) {
  if (PointsAtIret(code)) return;
  char text[96];
  std::snprintf(
      text, sizeof text, "interrupt call to %04X:%04X, where the machine has no code", code.segment, code.offset);
  throw std::logic_error(text);
}

Cpu::Context* Cpu::DriverContext() const {
  for (Context* c = t_driver_top; c; c = c->outer) {
    if (c->cpu == this) return c;
  }
  return nullptr;
}

void Cpu::DisableInterrupts() {
  Context* c = Current();
  if (!c) throw std::logic_error("interrupt flag changed outside the machine's threads");
  if (!c->interrupts_enabled) return;
  if (c->foreground) LockFlag();  // waits for a tick in progress
  c->interrupts_enabled = false;
  if (OnForeground()) SetForegroundTop(c);
  // A handler that had interrupts on let time pass (a DOS shell from a key, say): its own
  // clock goes on from now, not from when the interrupt came.
  if (c != foreground_context_.get() && now_) c->clock = std::max(c->clock, NowOrZero());
}

void Cpu::EnableInterrupts() {
  Context* c = Current();
  if (!c) throw std::logic_error("interrupt flag changed outside the machine's threads");
  if (c->interrupts_enabled) return;
  c->interrupts_enabled = true;
  if (OnForeground()) SetForegroundTop(c);
  if (c->foreground) {
    UnlockFlag();
    DeliverPending();
  }
}

bool Cpu::InterruptsEnabled() const {
  const Context* c = Current();
  return c && c->interrupts_enabled;
}

void Cpu::RaiseIrq(int line) {
  {
    std::lock_guard lock(bus_.Lock());
    pic_.Request(line);
  }
  DeliverPending();
}

void Cpu::DeliverRequests() {
  for (;;) {
    if (pic_.Requests() == 0) return;  // the common case at a safe point: nothing to take
    const bool foreground_thread = OnForeground();
    Context* c = foreground_thread ? foreground_top_ : DriverContext();
    const bool on_foreground = c != nullptr;
    if (c && !c->interrupts_enabled) return;
    if (on_foreground) {
      LockFlag();
    } else if (!TryLockFlag()) {
      return;  // the foreground has interrupts off: the request stays latched
    }
    int line;
    {
      std::lock_guard lock(bus_.Lock());
      line = pic_.Deliverable();
      if (line >= 0) pic_.Acknowledge(line);
    }
    if (line < 0) {
      UnlockFlag();
      return;
    }
    // The handler's context owns the flag's lock from here.
    Deliver(line, on_foreground, foreground_thread);
  }
}

void Cpu::DeliverOnOneThread() {
  // The fast clock delivers some 16000 timer ticks a second of emulated time this way. With one
  // thread every context is the foreground's and the flag needs no lock, so a delivery is the
  // PIC's answer, a context pushed and the handler called.
  while (foreground_top_->interrupts_enabled) {
    const int line = pic_.Deliverable();
    if (line < 0) return;
    pic_.Acknowledge(line);
    Context context{this, false, true, NowOrZero(), foreground_top_};
    SetForegroundTop(&context);
    struct Leave {
      Cpu* cpu;
      Context& context;
      ~Leave() { cpu->SetForegroundTop(context.outer); }  // the interrupted code's flag (on) again
    } leave{this, context};
    Interrupt(static_cast<std::uint8_t>(kIrqVectorBase + line));
  }
}

void Cpu::Deliver(int line, bool flag_is_lock, bool foreground_thread) {
  Context context{this, false, flag_is_lock, NowOrZero()};
  context.outer = foreground_thread ? foreground_top_ : t_driver_top;
  if (foreground_thread) {
    SetForegroundTop(&context);
  } else {
    t_driver_top = &context;
  }
  struct Leave {
    Cpu* cpu;
    Context& context;
    bool foreground_thread;
    ~Leave() {
      if (foreground_thread) {
        cpu->SetForegroundTop(context.outer);
      } else {
        t_driver_top = context.outer;
      }
      // Returning from the interrupt restores the flag of the interrupted code (on).
      if (context.foreground) {
        if (!context.interrupts_enabled) cpu->UnlockFlag();
      } else {
        cpu->UnlockFlag();
      }
    }
  } leave{this, context, foreground_thread};
  // On the time driver the handler holds the bus throughout: its port accesses (ten a tick for
  // a Sound Blaster) take the lock again without a locked instruction. The foreground waits for
  // the bus as long as it would wait for the handler's lock on the interrupt flag anyway.
  std::unique_lock<BusLock> bus;
  if (!foreground_thread) bus = std::unique_lock<BusLock>(bus_.Lock());
  Interrupt(static_cast<std::uint8_t>(kIrqVectorBase + line));
}

}  // namespace pc
