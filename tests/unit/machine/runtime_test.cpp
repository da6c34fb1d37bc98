// The end of a program: the exit chain, Halt, run-time errors and their report.
#include "platform/machine/runtime.h"

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include <gtest/gtest.h>

namespace {

// A module with one exit step, installed the way the system's modules do it.
struct Module {
  // The module keeps references to the run time and the log, not copies, so both must outlive it.
  Module(pc::RunTime& its_runtime, std::string its_name, std::vector<std::string>& its_log)
      : runtime(its_runtime), name(std::move(its_name)), log(its_log) {}
  // Puts this module at the head of the exit chain: the present head is kept in saved, and a step
  // that restores it takes its place. The step captures this, so the module must stay where it is
  // until the chain has run.
  void Install(std::function<void()> exit_work = nullptr) {
    saved = runtime.ExitProc();
    work = std::move(exit_work);
    runtime.ExitProc() = [this] {
      runtime.ExitProc() = saved;  // re-link first
      // The text is fixed before the step's own work runs, so a step that marks the error reported
      // still logs it as pending.
      log.push_back(name + (runtime.ErrorPending() ? " (error pending)" : ""));
      if (work) work();
    };
  }
  pc::RunTime& runtime;
  std::string name;
  std::vector<std::string>& log;
  pc::ExitStep saved;
  std::function<void()> work;
};

class RunTimeTest : public ::testing::Test {
 protected:
  int Run(const std::function<void()>& program) {
    return runtime.Run(program, [this](const std::string& message) { reports.push_back(message); });
  }
  pc::RunTime runtime{0x100000, 0x10000};
  std::vector<std::string> log;
  std::vector<std::string> reports;
  // Declared after runtime and log, since members are constructed in the order of their
  // declaration and the modules bind references to both.
  Module a{runtime, "a", log}, b{runtime, "b", log}, c{runtime, "c", log};
};

TEST_F(RunTimeTest, ExitChainRunsLastInstalledFirstEachStepOnce) {
  const int code = Run([&] {
    a.Install();
    b.Install();
    c.Install();
    log.push_back("program");
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"program", "c", "b", "a"}));
  // The first Install saved an empty ExitProc, and the step of a put that back, so an empty head
  // means that the chain ran to its end.
  EXPECT_FALSE(runtime.ExitProc());
  EXPECT_TRUE(reports.empty());
}

TEST_F(RunTimeTest, HaltEndsTheProgramWithItsCodeAndTheChainStillRuns) {
  const int code = Run([&] {
    a.Install();
    b.Install();
    runtime.Halt(3);
    log.push_back("not reached");
  });
  EXPECT_EQ(code, 3);
  EXPECT_EQ(runtime.ExitCode(), 3);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a"}));
}

TEST_F(RunTimeTest, HaltInsideAnExitStepSetsTheCodeAndTheRestOfTheChainRuns) {
  const int code = Run([&] {
    a.Install();
    // When Halt(7) leaves the work of b, the step has already put a back in ExitProc. That is why
    // the chain goes on, with 7 in place of the normal end's 0.
    b.Install([&] { runtime.Halt(7); });
    // By now ExitProc holds b again, so the second Install saves b and puts c before it. It passes
    // no work, so the second run of c installs nothing more and the order is c, c, b, a.
    c.Install([&] { c.Install(); });  // a step may install another; it runs next
  });
  EXPECT_EQ(code, 7);
  EXPECT_EQ(log, (std::vector<std::string>{"c", "c", "b", "a"}));
}

TEST_F(RunTimeTest, RunErrorIsTheExitCodeAndStaysPendingUntilReported) {
  const int code = Run([&] {
    a.Install();
    b.Install([&] {
      EXPECT_EQ(runtime.ErrorNumber(), 106);
      // Marking the error stops the report and clears the suffix for a, but the exit code stays
      // 106.
      runtime.MarkErrorReported();  // the program's own message took it
    });
    c.Install();
    throw pc::RunError(pc::kRunErrorInvalidNumber, "invalid numeric format");
  });
  EXPECT_EQ(code, 106);
  EXPECT_EQ(log, (std::vector<std::string>{"c (error pending)", "b (error pending)", "a"}));
  EXPECT_TRUE(reports.empty());
  EXPECT_FALSE(runtime.ErrorPending());
}

TEST_F(RunTimeTest, UnreportedErrorGetsTheRunTimesOwnLine) {
  const int code = Run([&] {
    a.Install();
    throw std::bad_alloc();
  });
  EXPECT_EQ(code, pc::kRunErrorHeapOverflow);
  EXPECT_EQ(log, (std::vector<std::string>{"a (error pending)"}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("203"), std::string::npos) << reports[0];
}

TEST(RunTimeErrors, FailuresMapToRunErrorNumbers) {
  struct Case {
    const char* what;
    std::function<void(pc::RunTime&)> fail;
    int number;
  };
  const Case cases[] = {
      {"bad_alloc", [](pc::RunTime&) { throw std::bad_alloc(); }, 203},
      {"heap overflow", [](pc::RunTime& r) { r.Allocate(0x10001); }, 203},
      {"RunError", [](pc::RunTime&) { throw pc::RunError(204, "invalid pointer"); }, 204},
      {"out_of_range", [](pc::RunTime&) { (void)std::string("ab").at(5); }, 201},
      {"length_error", [](pc::RunTime&) { throw std::length_error("long"); }, 201},
      {"system_error", [](pc::RunTime&) { throw std::system_error(std::make_error_code(std::errc::io_error)); }, 100},
      {"other exception", [](pc::RunTime&) { throw std::logic_error("ours"); }, 217},
  };
  for (const Case& c : cases) {
    // A fresh run time for each case, so no pending error or exit code carries over. Its heap has
    // 10000h bytes, which makes the request for 10001h one byte too large.
    pc::RunTime runtime(0x100000, 0x10000);
    std::vector<int> seen_in_step;
    const int code = runtime.Run(
        [&] {
          // This step does not re-link anything. That it is still seen only once shows that the
          // run time empties ExitProc before it calls a step.
          runtime.ExitProc() = [&] { seen_in_step.push_back(runtime.ErrorNumber()); };
          c.fail(runtime);
        },
        nullptr);
    EXPECT_EQ(code, c.number) << c.what;
    EXPECT_EQ(seen_in_step, (std::vector<int>{c.number})) << c.what;
    EXPECT_TRUE(runtime.ErrorPending()) << "no report, no step marked it";
  }
}

TEST_F(RunTimeTest, ErrorInsideAnExitStepEndsThatStepOnly) {
  const int code = Run([&] {
    a.Install();
    // The throw comes after b has re-linked a and written its log line. So b is logged without the
    // suffix, a with it, and the new error gives the exit code.
    b.Install([] { throw pc::RunError(pc::kRunErrorDiskRead, "disk read error"); });
  });
  EXPECT_EQ(code, 100);
  EXPECT_EQ(log, (std::vector<std::string>{"b", "a (error pending)"}));
  EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
