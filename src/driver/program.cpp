#include "driver/program.h"

#include "util/text.h"

namespace vox {

namespace {
constexpr std::uint32_t kSlowMachineCount = 20000;  // fewer loop turns than this: a slow machine
}

Program::Program(pc::Machine& machine, Build build)
    : machine_(machine),
      build_(build),
      screen_(machine),
      disk_(machine),
      recognition_(machine, disk_),
      report_(machine, disk_),
      params_(machine, disk_),
      screens_(machine, build, params_),
      settings_(machine, build, params_, disk_, recognition_, report_, screens_) {}

void Program::InitialiseModules() {
  // The run time and its console are up before any module (step 1 of every build).
  switch (build_) {
    case Build::kText:
    case Build::kGraphic:
      disk_.Init();
      recognition_.Init();
      params_.InitParamList();
      settings_.InitSettings();
      if (build_ == Build::kText) InstallStatusDisplayExit();
      break;
    case Build::kFileManager:
      disk_.Init();
      params_.InitParamList();
      recognition_.Init();
      settings_.InitSettings();
      params_.SetSettingsFileName("DIRVOX.INI");  // the file-manager front's choice
      InstallStatusDisplayExit();
      break;
  }
}

void Program::InstallStatusDisplayExit() {
  // The status display puts the cursor back at every end.
  status_exit_saved_ = machine_.runtime().ExitProc();
  machine_.runtime().ExitProc() = [this] {
    machine_.runtime().ExitProc() = status_exit_saved_;
    screen_.ShowCursor();
  };
}

std::uint32_t Program::CalibrateSpeed() {
  const std::uint32_t start = machine_.bios().TickCount();
  while (((machine_.bios().TickCount() - start) & 0xFF) == 0) machine_.SafePoint();
  std::uint32_t count = 0;
  do {
    ++count;
    machine_.SafePoint();
  } while (((machine_.bios().TickCount() - start) & 0xFF) < 3);
  return count;
}

void Program::SetUpProgram() {
  ShellProcedure = [] {};  // placeholder until the DOS shell lands: the D key does nothing
  FreeMemoryAtStart = static_cast<std::int32_t>(machine_.runtime().FreeMemory());
  ProgramNameText = "Voxtane...";
}

void Program::Main() {
  InitialiseModules();
  machine_.console().SetTextAttribute(0x07);
  if (build_ != Build::kFileManager) screens_.WriteBanner();
  const std::uint32_t count = CalibrateSpeed();
  (void)(count < kSlowMachineCount);  // placeholder: DefaultTimerRate 8007 lands with the sound engine
  SetUpProgram();
  settings_.ReadSettings();
  PlaceholderStages();
}

void Program::PlaceholderStages() {
  // Placeholder until the sound engine, the loader and the displays land: the stages from
  // ApplySettings on. The program ends normally here.
}

}  // namespace vox
