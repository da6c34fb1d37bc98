#pragma once
// DOS program execution on Linux: the command processor a DOS program starts (COMSPEC) runs as
// a child process of ours, a real shell.
//
// The program is a DOS name (C:\BIN\BASH, /bin/bash) resolved through the machine's file
// system; an empty name (no COMSPEC in the program's environment) is the host shell, $SHELL or
// else /bin/sh. A tail "/C cmd" runs `cmd` through it with -c; an empty tail starts it
// interactively; any other tail is handed to it as blank-separated arguments. The child gets
// the process's real environment and working directory, default signal dispositions and an
// empty signal mask. While it runs it owns the terminal (the console hands the screen and keys over),
// the parent ignores SIGINT and SIGQUIT typed at the terminal, and the sample plays on: on the
// real clock the audio thread keeps time; on the fast clock emulated time follows the real clock
// meanwhile. A signal that ends the program (SIGTERM, SIGHUP, a SIGINT sent from outside) does
// not wait for the child: it is sent on to it, and the program ends.
#include <exception>
#include <string>
#include <vector>

#include "platform/machine/file_system.h"
#include "platform/machine/host.h"

namespace pc {
class Machine;
}

namespace host {

class ChildProcess : public pc::HostProcesses {
 public:
  // DOS function 4Bh of `machine`: DOS error 0 when the child ran (its exit status in
  // `exit_code`; 128 + the signal when a signal ended it), 2 when the command processor is not
  // there (3 when a folder on its path is a file), 5 when it may not be run, 8 when no process
  // can be made, 11 when it is no program, 31 for any other failure of the host.
  pc::DosError Execute(pc::Machine& machine,
                       const std::string& program,
                       const std::string& tail,
                       int& exit_code) override;

  // The Linux path of the command processor; empty when the DOS name names nothing.
  static std::string CommandProcessorPath(pc::Machine& machine, const std::string& program);
  // The child's argument list (argv[0] is the path itself).
  static std::vector<std::string> ShellArguments(const std::string& shell_path, const std::string& tail);

  // How often the wait looks at the child (and moves the fast clock on).
  static constexpr int kPollMs = 5;
  // A termination signal of the program's while the child runs is sent on to the child, then
  // a hang-up after this long, and after as long again a kill.
  static constexpr int kGraceMs = 500;

 private:
  // The parent's side once the child is made: the DOS error of an exec that failed, else the
  // wait until the child ends, its code in `exit_code` and any fault of the machine's meanwhile
  // in `fault` (raised by the caller once the terminal is back).
  static pc::DosError AwaitChild(pc::Machine& machine, int pid, int report_fd, int& exit_code, std::exception_ptr& fault);
  static int WaitForChild(pc::Machine& machine, int pid);
};

}  // namespace host
