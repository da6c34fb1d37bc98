#pragma once
// The processor's side of interrupts: the vector table, handlers written in C++, the
// interrupt flag and the delivery of hardware interrupt requests.
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/machine/far_address.h"
#include "platform/machine/memory.h"
#include "platform/machine/pic.h"
#include "platform/machine/port_bus.h"

namespace pc {

using InterruptHandler = std::function<void()>;

// The general registers a software interrupt takes its arguments in and answers in (the
// mouse driver's function number in AX, say). Foreground only.
struct Registers {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0;
};

inline constexpr std::uint8_t kIretOpcode = 0xCF;
inline constexpr FarAddress kIretStub{kRomSegment, 0xFF53};

// Threads. The foreground (the thread that built the machine) runs the program; a time driver
// (the audio sink's thread) delivers IRQ 0 at its emulated time. The interrupt
// flag is one lock: the foreground holds it while its interrupts are off, a delivery holds it
// while the handler runs. So a disable waits for a tick in progress, and a tick never runs
// while the foreground has interrupts off; its request stays latched in the PIC instead.
class Cpu {
 public:
  Cpu(Memory& memory, PortBus& bus, Pic& pic);
  ~Cpu();
  Cpu(const Cpu&) = delete;
  Cpu& operator=(const Cpu&) = delete;

  // The vector table at 0000:0000.
  FarAddress GetVector(std::uint8_t number) const {  // inline: one is read for every interrupt
    return memory_.ReadFar(FarAddress{0, static_cast<std::uint16_t>(number * 4)});
  }
  void SetVector(std::uint8_t number, FarAddress code);
  // Gives a C++ handler a code address of its own in the ROM segment, so that "does the vector
  // still point at our hook" is an address comparison. Handlers live as long as the machine.
  FarAddress RegisterHandler(std::string name, InterruptHandler handler);
  // A vector aimed at an IRET byte means that no driver is there.
  bool PointsAtIret(FarAddress code) const { return memory_.Read8(code) == kIretOpcode; }
  // Runs the code at `code` as an interrupt would call it (flags pushed, far call).
  // Inline for a handler registered here (every timer tick calls one).
  void CallInterruptHandler(FarAddress code) {
    if (const Slot* slot = SlotAt(code)) {
      slot->handler();
      return;
    }
    CallUnregistered(code);
  }
  // A software interrupt: INT number.
  void Interrupt(std::uint8_t number) { CallInterruptHandler(GetVector(number)); }
  Registers& Regs() { return registers_; }

  // The interrupt flag of the calling context. Inside a handler both may be called (nesting):
  // on the time driver's thread they only change the handler's own flag.
  void DisableInterrupts();
  void EnableInterrupts();
  bool InterruptsEnabled() const;

  // A device raised its request line: latch it and deliver what may be delivered now.
  void RaiseIrq(int line);
  // Delivers every request the PIC lets through, if the calling context may take interrupts.
  // Inline for the common case at a safe point or after a port write: nothing to take.
  void DeliverPending() {
    if (pic_.Requests() == 0) return;
    if (one_thread_) {
      DeliverOnOneThread();
    } else {
      DeliverRequests();
    }
  }

  // Emulated time of the calling handler context (start of the interrupt plus the bus cycles
  // it spent), or nullptr outside a handler or when the handler has interrupts on.
  std::uint64_t* HandlerClock() { return ClockOf(Current()); }
  // The same for a caller known to be on the foreground thread.
  std::uint64_t* ForegroundHandlerClock() const { return foreground_handler_clock_; }
  bool OnForeground() const { return one_thread_ || std::this_thread::get_id() == foreground_thread_; }
  // The foreground is the machine's only thread (the fast clock): the interrupt flag needs no
  // lock, since no other thread delivers, and every caller is on the foreground. Before the
  // machine runs.
  void SetOneThread() { one_thread_ = true; }
  // The machine's emulated time, which a handler's clock starts from.
  void SetNowSource(const std::atomic<std::uint64_t>* now) { now_ = now; }

  // One level of interrupt nesting on one thread.
  struct Context {
    const Cpu* cpu;
    bool interrupts_enabled;
    bool foreground;  // on the foreground thread the flag is the lock; elsewhere only a flag
    std::uint64_t clock;
    Context* outer = nullptr;  // the context it interrupted on the same thread
  };

 private:
  struct Slot {
    std::string name;
    InterruptHandler handler;
  };
  static constexpr std::uint16_t kHandlerBase = 0x1000;  // F000:1000 upwards, 16 bytes apart
  static constexpr int kMaxHandlers = 256;

  // The registered handler whose code address `code` is, or null.
  const Slot* SlotAt(FarAddress code) const {
    if (code.segment != kRomSegment || code.offset < kHandlerBase || (code.offset - kHandlerBase) % 16 != 0) {
      return nullptr;
    }
    const int index = (code.offset - kHandlerBase) / 16;
    return index < slot_count_.load(std::memory_order_acquire) ? &slots_[static_cast<std::size_t>(index)] : nullptr;
  }
  void CallUnregistered(FarAddress code);  // an IRET does nothing; anything else is a fault

  Context* Current() const { return OnForeground() ? foreground_top_ : DriverContext(); }
  Context* DriverContext() const;  // the innermost handler of this machine on another thread, or null
  std::uint64_t NowOrZero() const { return now_ ? now_->load(std::memory_order_acquire) : 0; }
  std::uint64_t* ClockOf(Context* c) {
    if (!c || c == foreground_context_.get() || (c->foreground && c->interrupts_enabled)) return nullptr;
    return &c->clock;
  }
  // The foreground's innermost context changed, or its interrupt flag did.
  void SetForegroundTop(Context* top) {
    foreground_top_ = top;
    foreground_handler_clock_ = ClockOf(top);
  }
  void DeliverRequests();
  void DeliverOnOneThread();  // DeliverPending's way when the foreground is the only thread
  void Deliver(int line, bool flag_is_lock, bool foreground_thread);
  void LockFlag() {
    if (!one_thread_) interrupt_flag_.lock();
  }
  bool TryLockFlag() { return one_thread_ || interrupt_flag_.try_lock(); }
  void UnlockFlag() {
    if (!one_thread_) interrupt_flag_.unlock();
  }

  Memory& memory_;
  PortBus& bus_;
  Pic& pic_;
  std::thread::id foreground_thread_;
  std::unique_ptr<Context> foreground_context_;
  // The innermost context on the foreground thread (foreground_context_ outside a handler):
  // foreground alone, so that the foreground's look-up needs no thread-local scan.
  Context* foreground_top_;
  // ClockOf(foreground_top_), kept with it by SetForegroundTop: on the fast clock every port
  // access of a tick asks for it (ten a tick for a Sound Blaster).
  std::uint64_t* foreground_handler_clock_ = nullptr;
  std::mutex interrupt_flag_;  // see the class comment
  bool one_thread_ = false;    // interrupt_flag_ is left out; read-only while the machine runs
  // In place rather than behind pointers: a delivery goes from the vector to the handler with
  // one load fewer on its way.
  std::array<Slot, kMaxHandlers> slots_;
  std::atomic<int> slot_count_{0};  // slots below it are complete and never change
  const std::atomic<std::uint64_t>* now_ = nullptr;
  Registers registers_;
};

}  // namespace pc
