/*
 * Manages a heap of linear addresses and runs a program through to its exit code. Allocate and
 * Free share top_ and free_blocks_, which holds the gaps below top_, while Run passes the program
 * and then each exit step through Catch, which turns exceptions into an exit code and a pending
 * error.
 */
#include "platform/machine/runtime.h"

#include <new>
#include <system_error>

namespace pc {

RunTime::RunTime(std::uint64_t heap_origin, std::uint64_t heap_bytes)
    : origin_(heap_origin), top_(heap_origin), end_(heap_origin + heap_bytes) {}

void RunTime::SetHeapTop(FarAddress top) {
  // The requested top is clamped into the heap, and free blocks starting at or above it are
  // dropped, since that space already counts as free above the top.
  top_ = std::min(std::max(top.Linear(), origin_), end_);
  free_blocks_.erase(free_blocks_.lower_bound(top_), free_blocks_.end());
  // A free block that the new top cuts keeps only its part below the top.
  if (!free_blocks_.empty()) {
    auto last = std::prev(free_blocks_.end());
    last->second = std::min(last->second, top_ - last->first);
  }
}

std::int64_t RunTime::FreeMemory() const {
  std::uint64_t free = end_ - top_;
  for (const auto& [start, size] : free_blocks_) free += size;
  return static_cast<std::int64_t>(free);
}

FarAddress RunTime::Allocate(std::uint32_t bytes) {
  // Sizes round up to a multiple of 8, so 13 bytes take 16. Free repeats this sum, so it must be
  // given the same byte count. The lowest free block that fits is used.
  const std::uint64_t size = (std::uint64_t{bytes} + 7) & ~std::uint64_t{7};
  for (auto it = free_blocks_.begin(); it != free_blocks_.end(); ++it) {
    if (it->second >= size) {
      const std::uint64_t start = it->first;
      const std::uint64_t rest = it->second - size;
      free_blocks_.erase(it);
      if (rest) free_blocks_[start + size] = rest;
      return FarAddress::Normalised(start);
    }
  }
  if (end_ - top_ < size) throw RunError(kRunErrorHeapOverflow, "heap overflow");
  const std::uint64_t start = top_;
  top_ += size;
  return FarAddress::Normalised(start);
}

void RunTime::Free(FarAddress block, std::uint32_t bytes) {
  std::uint64_t start = block.Linear();
  std::uint64_t size = (std::uint64_t{bytes} + 7) & ~std::uint64_t{7};
  if (start < origin_ || start + size > top_) throw RunError(kRunErrorInvalidPointer, "invalid pointer operation");
  auto next = free_blocks_.lower_bound(start);
  if (next != free_blocks_.end() && next->first == start + size) {  // merge with the block above
    size += next->second;
    next = free_blocks_.erase(next);
  }
  if (next != free_blocks_.begin()) {  // and with the block below
    auto below = std::prev(next);
    if (below->first + below->second == start) {
      start = below->first;
      size += below->second;
      free_blocks_.erase(below);
    }
  }
  // Merging came first, so a free block just below this one also returns to the top, and no free
  // block ever ends at top_ here.
  if (start + size == top_) {
    top_ = start;  // the top block goes back to the space above the heap top
  } else {
    free_blocks_[start] = size;
  }
}

void RunTime::Catch(const std::function<void()>& body) {
  auto fail = [this](int number) {
    exit_code_ = number;
    error_number_ = number;
    error_pending_ = true;
  };
  try {
    body();
  } catch (const ProgramEnd& end) {
    // Only the exit code changes, so an error raised earlier stays pending for the report even
    // when an exit step halts.
    exit_code_ = end.code;
  } catch (const RunError& error) {
    fail(error.Number());
  } catch (const std::bad_alloc&) {
    fail(kRunErrorHeapOverflow);
  } catch (const std::out_of_range&) {
    fail(kRunErrorRangeCheck);
  } catch (const std::length_error&) {
    fail(kRunErrorRangeCheck);
  } catch (const std::system_error&) {
    fail(kRunErrorDiskRead);
  } catch (const std::exception&) {
    fail(kRunErrorUnhandled);
  }
}

int RunTime::Run(const std::function<void()>& program, const std::function<void(const std::string&)>& report) {
  Catch(program);
  while (exit_proc_) {
    // The step is moved out before it runs, which leaves it free to assign exit_proc_ for the next
    // round.
    ExitStep step = std::move(exit_proc_);
    exit_proc_ = nullptr;  // each step runs once; it re-links the one it kept
    Catch(step);
  }
  if (error_pending_ && report) {
    report("Runtime error " + std::to_string(error_number_));
    error_pending_ = false;
  }
  return exit_code_;
}

}  // namespace pc
