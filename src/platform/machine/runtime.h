#pragma once
// The run time the programs are linked with: the heap, the exit chain, the end of the
// program with an exit code, and run-time errors.
#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>

#include "platform/machine/far_address.h"

namespace pc {

// Run-time error numbers, as DOS-era run times numbered them.
inline constexpr int kRunErrorDiskRead = 100;
inline constexpr int kRunErrorDiskWrite = 101;
inline constexpr int kRunErrorFileNotOpen = 103;
inline constexpr int kRunErrorInvalidNumber = 106;
inline constexpr int kRunErrorDivisionByZero = 200;
inline constexpr int kRunErrorRangeCheck = 201;
inline constexpr int kRunErrorStackOverflow = 202;
inline constexpr int kRunErrorHeapOverflow = 203;
inline constexpr int kRunErrorInvalidPointer = 204;
inline constexpr int kRunErrorUnhandled = 217;  // a fault of ours no other number describes

// Thrown to end the program; the run time catches it, runs the exit chain and exits.
struct ProgramEnd {
  int code;
};

// A run-time error: the program ends with its number as the exit code.
class RunError : public std::runtime_error {
 public:
  RunError(int number, const std::string& what) : std::runtime_error(what), number_(number) {}
  int Number() const { return number_; }

 private:
  int number_;
};

using ExitStep = std::function<void()>;

class RunTime {
 public:
  RunTime(std::uint64_t heap_origin, std::uint64_t heap_bytes);

  // The heap: blocks are rounded up to 8 bytes; the free memory is the space above the heap
  // top plus every free block below it.
  FarAddress HeapTop() const { return FarAddress::Normalised(top_); }
  FarAddress HeapEnd() const { return FarAddress::Normalised(end_); }
  void SetHeapTop(FarAddress top);
  std::int64_t FreeMemory() const;
  FarAddress Allocate(std::uint32_t bytes);  // run error 203 when it does not fit
  void Free(FarAddress block, std::uint32_t bytes);

  // The exit chain. A module keeps the step it finds here, installs its own, and its step puts
  // the kept one back before doing its work; the run time calls the chain's head until empty.
  ExitStep& ExitProc() { return exit_proc_; }

  [[noreturn]] void Halt(int code) { throw ProgramEnd{code}; }

  // Runs the program, then the exit chain; returns the exit code. `report` writes the run
  // time's own message for a run-time error that no exit step has reported.
  int Run(const std::function<void()>& program, const std::function<void(const std::string&)>& report);

  // The result of the last text-file operation that failed unchecked, as a run-time error
  // number; the next checked output raises it (and clears it).
  int InOutRes() const { return in_out_res_; }
  void SetInOutRes(int number) {
    if (in_out_res_ == 0) in_out_res_ = number;
  }
  void CheckInOutRes() {
    if (const int number = in_out_res_; number != 0) {
      in_out_res_ = 0;
      throw RunError(number, "a text file operation failed");
    }
  }

  int ExitCode() const { return exit_code_; }
  bool ErrorPending() const { return error_pending_; }  // a run-time error not yet reported
  void MarkErrorReported() { error_pending_ = false; }
  int ErrorNumber() const { return error_number_; }

 private:
  void Catch(const std::function<void()>& body);

  std::uint64_t origin_;
  std::uint64_t top_;
  std::uint64_t end_;
  std::map<std::uint64_t, std::uint64_t> free_blocks_;  // linear start -> size, below top_
  ExitStep exit_proc_;
  int in_out_res_ = 0;
  int exit_code_ = 0;
  int error_number_ = 0;
  bool error_pending_ = false;
};

}  // namespace pc
