#pragma once
// A time driver on the monotonic clock: moves the machine's emulated time along with real time,
// so IRQ 0 arrives at its emulated time. (The audio sink plays this part while it runs.)
#include <atomic>
#include <thread>

#include "platform/machine/machine.h"

namespace host {

class ClockThread {
 public:
  explicit ClockThread(pc::Machine& machine);
  ~ClockThread();
  ClockThread(const ClockThread&) = delete;
  ClockThread& operator=(const ClockThread&) = delete;

 private:
  void Run();

  pc::Machine& machine_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace host
