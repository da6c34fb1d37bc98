#pragma once
// The I/O port bus: devices claim ports; unclaimed ports read FFh and ignore writes.
#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace pc {

// A device model on the bus. `time` is the emulated time of the access in PIT clocks.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual std::uint8_t In(std::uint16_t port, std::uint64_t time) = 0;
  virtual void Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) = 0;
};

class PortBus;

// The bus lock: held for a few port accesses at a time, hundreds of thousands of times a second
// by the timer interrupt, rarely contended. A spin lock costs a fraction of a mutex there.
// The thread that holds it may take it again (the time driver holds it for a whole interrupt
// handler, whose port accesses then need no locked instruction each); a thread holds one bus at
// a time. A machine whose foreground is its only thread (the fast clock) leaves it out: nobody
// could wait for it, and the locked instruction would be most of a port access's cost.
class BusLock {
 public:
  void lock() {
    if (one_thread_) return;
    if (holder_ == this) {
      ++depth_;
      return;
    }
    while (locked_.exchange(true, std::memory_order_acquire)) {
      while (locked_.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
    holder_ = this;
  }
  bool try_lock() {
    if (one_thread_) return true;
    if (holder_ == this) {
      ++depth_;
      return true;
    }
    if (locked_.exchange(true, std::memory_order_acquire)) return false;
    holder_ = this;
    return true;
  }
  void unlock() {
    if (one_thread_) return;
    if (depth_ > 0) {
      --depth_;
      return;
    }
    holder_ = nullptr;
    locked_.store(false, std::memory_order_release);
  }
  // Before the machine runs, never while the lock is held.
  void SetOneThread() { one_thread_ = true; }

 private:
  static inline thread_local const BusLock* holder_ = nullptr;  // the lock this thread holds
  std::atomic<bool> locked_{false};
  int depth_ = 0;  // the holder's locks on top of its first: only the holder touches it
  bool one_thread_ = false;
};

// Port access as code running on the machine performs it: stamped with the caller's emulated
// time and, on the foreground, a safe point. The machine implements it.
class PortAccess {
 public:
  virtual ~PortAccess() = default;
  virtual std::uint8_t In(std::uint16_t port) = 0;
  virtual void Out(std::uint16_t port, std::uint8_t value) = 0;
};

// Holds a device's claim on a range of ports; the claim ends with the handle.
class PortClaim {
 public:
  PortClaim() = default;
  PortClaim(PortBus* bus, std::uint16_t first, std::uint32_t count) : bus_(bus), first_(first), count_(count) {}
  PortClaim(PortClaim&& other) noexcept { *this = std::move(other); }
  PortClaim& operator=(PortClaim&& other) noexcept;
  PortClaim(const PortClaim&) = delete;
  PortClaim& operator=(const PortClaim&) = delete;
  ~PortClaim() { Release(); }
  void Release();
  bool Held() const { return bus_ != nullptr; }

 private:
  PortBus* bus_ = nullptr;
  std::uint16_t first_ = 0;
  std::uint32_t count_ = 0;
};

// The bus lock serialises every device model: the foreground, the keyboard interrupt and the
// timer interrupt on the audio thread all reach the same devices. Never take the interrupt
// flag while holding it.
class PortBus {
 public:
  PortBus() { devices_.fill(nullptr); }
  PortBus(const PortBus&) = delete;
  PortBus& operator=(const PortBus&) = delete;

  [[nodiscard]] PortClaim Claim(std::uint16_t first, std::uint32_t count, PortDevice* device);
  std::uint8_t In(std::uint16_t port, std::uint64_t time) {
    std::lock_guard lock(mutex_);
    if (port == status_.port) return status_.Read(time);
    PortDevice* device = devices_[port];
    return device ? device->In(port, time) : 0xFF;
  }
  void Out(std::uint16_t port, std::uint8_t value, std::uint64_t time) {
    std::lock_guard lock(mutex_);
    if (PortDevice* device = devices_[port]) device->Out(port, value, time);
  }
  // The same for a bus whose machine has one thread (BusLock::SetOneThread): no lock to take.
  std::uint8_t InOneThread(std::uint16_t port, std::uint64_t time) {
    if (port == status_.port) return status_.Read(time);
    PortDevice* device = devices_[port];
    return device ? device->In(port, time) : 0xFF;
  }
  void OutOneThread(std::uint16_t port, std::uint8_t value, std::uint64_t time) {
    if (PortDevice* device = devices_[port]) device->Out(port, value, time);
  }
  bool Claimed(std::uint16_t port) const { return devices_[port] != nullptr; }
  // A port, claimed by the caller, whose read only reports whether the device is busy:
  // `busy` before the time *busy_until, `ready` from then on. The bus answers such a read
  // without calling the device, which keeps *busy_until current under the bus lock and must
  // lose nothing by not seeing the read (what else it has due waits for its next access). A
  // busy poll reads it several times a timer tick. One port a bus: returns false, leaving the
  // reads to the device, if another already has it. It ends with the port's claim.
  bool SetStatusPort(std::uint16_t port, const std::uint64_t* busy_until, std::uint8_t busy, std::uint8_t ready);
  BusLock& Lock() { return mutex_; }

 private:
  friend class PortClaim;
  void Unclaim(std::uint16_t first, std::uint32_t count);

  struct StatusPort {
    std::uint32_t port = kNoPort;  // wider than a port number, so that none matches kNoPort
    const std::uint64_t* busy_until = nullptr;
    std::uint8_t busy = 0;
    std::uint8_t ready = 0;
    std::uint8_t Read(std::uint64_t time) const { return time < *busy_until ? busy : ready; }
  };
  static constexpr std::uint32_t kNoPort = 0x10000;

  BusLock mutex_;
  StatusPort status_;                       // guarded by mutex_ once the machine runs
  std::array<PortDevice*, 65536> devices_;  // guarded by mutex_ once the machine runs
};

}  // namespace pc
