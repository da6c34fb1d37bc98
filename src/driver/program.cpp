/*
 * Carries a player from start-up to the end of the sample, with one shared flow and three builds
 * that fill in its steps. Main initialises the modules, measures the machine's speed, reads the
 * settings, picks a sound device, prints the start-up lines, loads the file and then stays in the
 * build's display loop. The modules work on shared data: state_ carries the device, free memory,
 * status row and shell procedure, while transport_.settings carries the timer rates. The order
 * matters, because later steps override earlier defaults and the loader needs the device and the
 * callbacks ready.
 */
#include "driver/program.h"

#include "util/text.h"

namespace vox {

namespace {
constexpr std::uint32_t kSlowMachineCount = 20000;  // fewer loop turns than this: a slow machine
constexpr std::uint16_t kSlowMachineTimerRate = 8007;
constexpr std::uint16_t kTextPauseStep = 640;
constexpr std::uint16_t kProtoCardPort = 0x300;
}  // namespace

// Members are built in the order the header declares them, whatever this list says. Modules that
// take references to others, such as shell_ with settings_.Player() and state_.StatusRow, must
// therefore stay declared after them.
Program::Program(pc::Machine& machine, Build build)
    : machine_(machine),
      cursor_(machine),
      disk_(machine),
      recognition_(machine, disk_),
      report_(machine, disk_),
      params_(machine, disk_),
      screens_(machine, build, params_),
      settings_(machine, build, params_, disk_, recognition_, report_, screens_),
      blaster_(machine),
      transport_(machine),
      pump_(machine, transport_, blaster_),
      playback_(machine, transport_, pump_, blaster_),
      keyboard_(machine, transport_, playback_, blaster_, state_),
      loader_(machine, disk_, recognition_, transport_, playback_),
      shell_(machine, transport_, playback_, cursor_, settings_.Player(), state_, state_.StatusRow) {}

// The run time and its console are up before any module; the text cursor has no
// initialisation of its own.
void TextProgram::InitialiseModules() {
  disk_.Init();
  blaster_.Init();
  recognition_.Init();
  playback_.SoundEngineInit();
  params_.InitParamList();
  settings_.InitSettings();
  keyboard_.KeyboardInit();
  // Installed last, so its exit step comes ahead of those installed earlier.
  InstallStatusDisplayExit();
}

void GraphicProgram::InitialiseModules() {
  disk_.Init();
  blaster_.Init();
  recognition_.Init();
  graphic_.RegisterLinkedDrivers();  // the kernel itself is part of the machine
  playback_.SoundEngineInit();
  params_.InitParamList();
  settings_.InitSettings();
  keyboard_.KeyboardInit();
  graphic_.GraphicScreenInit();
}

void FileManagerProgram::InitialiseModules() {
  windows_.WindowInit();
  front_.SetScreenCells();
  mouse_.MouseInit();
  screens_.SetWaitProcedure([this] { mouse_.WaitKeyOrClick(); });  // PauseForKey takes a click too
  disk_.Init();
  params_.InitParamList();
  recognition_.Init();
  settings_.InitSettings();
  front_.FrontInit([this](std::string_view name) { params_.SetSettingsFileName(name); });
  blaster_.Init();
  playback_.SoundEngineInit();
  keyboard_.KeyboardInit();
  InstallStatusDisplayExit();
}

void Program::InstallStatusDisplayExit() {
  // The status display puts the cursor back at every end.
  status_exit_saved_ = machine_.runtime().ExitProc();
  // The step puts the earlier ExitProc back before doing its own work, so the chain goes on from
  // there and this step is not taken twice.
  machine_.runtime().ExitProc() = [this] {
    machine_.runtime().ExitProc() = status_exit_saved_;
    cursor_.ShowCursor();
  };
}

// Waits for a clock tick to change before counting, so that the count covers whole ticks. With a
// start of 100, the first loop leaves at 101 and the second at 103, which makes two full ticks.
// The test is "below 3" rather than "equal to 3", so a skipped tick still ends the loop.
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
  ConnectShell();
  // Measured before the sample is loaded. The loader, the MemAvail line and the shell's memory
  // reserve all work from this one figure.
  state_.FreeMemoryAtStart = static_cast<std::int32_t>(machine_.runtime().FreeMemory());
  state_.ProgramNameText = "Voxtane...";
}

void Program::ApplySettings() {
  const PlayerSettings& player = settings_.Player();
  EngineSettings& engine = transport_.settings;
  transport_.CopySettings(player.SpeedSwitch, player.RepeatSwitch, !player.CallOldClock);
  // Zero keeps the rates as they are. Any other value also replaces the slow-machine rate, because
  // Main calls this after the speed test.
  if (player.CarrierSwitch != 0) {
    engine.DefaultTimerRate = player.CarrierSwitch;
    engine.BlasterMaxRate = player.CarrierSwitch;
    playback_.SetTimerRate(player.CarrierSwitch);
  }
}

// An explicit port wins and is taken without any test. Otherwise detection gives the default, a
// digit from 0 to 5 replaces it, and the result is checked against the ports and card found. A
// digit outside that range, such as -1, leaves the detected device.
void Program::ChooseDevice() {
  const PlayerSettings& player = settings_.Player();
  if (player.PortSwitch != 0) {
    state_.ChosenDevice = player.PortSwitch;
    return;
  }
  state_.ChosenDevice = blaster_.BlasterDetected ? kDeviceBlaster : kDeviceSpeaker;
  if (player.DeviceDigit >= 0 && player.DeviceDigit <= 5) {
    state_.ChosenDevice = static_cast<std::uint16_t>(player.DeviceDigit);
    if (player.DeviceDigit == 3) state_.ChosenDevice = kProtoCardPort;
  }
  // A printer port with no base address falls back to LPT1 if that exists, otherwise to the
  // speaker.
  if (state_.ChosenDevice >= kDeviceFirstPrinter && state_.ChosenDevice <= kDeviceLastPrinter) {
    if (playback_.PrinterPortBase(static_cast<std::uint8_t>(state_.ChosenDevice)) == 0) {
      state_.ChosenDevice = playback_.PrinterPortBase(1) != 0 ? kDeviceFirstPrinter : kDeviceSpeaker;
    }
  } else if (state_.ChosenDevice == kDeviceBlaster && !blaster_.BlasterDetected) {
    state_.ChosenDevice = kDeviceSpeaker;
  }
}

void Program::DescribeDevice() {
  pc::Console& console = machine_.console();
  console.Write("Device : ");
  const std::int16_t digit = settings_.Player().DeviceDigit;
  if (state_.ChosenDevice == kDeviceSpeaker) {
    console.Write("PC Speaker");
  } else if (state_.ChosenDevice == kDeviceBlaster) {
    console.Write("Sound Blaster at port " + HexWordText(blaster_.BlasterBase) + "H");
  } else if (state_.ChosenDevice >= kDeviceFirstPrinter && state_.ChosenDevice <= kDeviceLastPrinter) {
    // The port asked for by the digit decides, so a fall-back to LPT1 is reported as such.
    const std::uint8_t asked = static_cast<std::uint8_t>(digit < 0 ? 0 : digit);
    const std::uint16_t base = playback_.PrinterPortBase(asked);
    const std::string number = DecimalText(digit);
    // ChooseDevice has already moved the sound to LPT1 when the requested port has no address, so
    // a zero base here selects the message that names both ports.
    if (base != 0) {
      console.Write("COVOX on LPT" + number + " (address " + HexWordText(base) + "H)");
    } else {
      console.Write("COVOX on LPT1, can not find LPT" + number);
    }
  } else if (state_.ChosenDevice == kProtoCardPort) {
    console.Write("ProtoCard at address 300H");
  } else {
    console.Write("ProtoCard at address " + HexWordText(state_.ChosenDevice) + "H");
  }
}

void Program::ShowPlayInfo() {
  const PlayerSettings& player = settings_.Player();
  pc::Console& console = machine_.console();
  const PlayInfoLayout layout = PlayInfo();
  cursor_.HideCursor();
  if (layout.attribute) console.SetTextAttribute(*layout.attribute);
  if (player.ShowInfo) {
    if (player.ShowHints && layout.key_help_and_memory) screens_.WriteKeyHelp();
    if (layout.key_help_and_memory) {
      std::string line = "MemAvail: " + DecimalText(state_.FreeMemoryAtStart, 6) +
                         ", FileLen: " + DecimalText(params_.SoundFileSize, 6);
      // Only a warning; nothing is shortened here.
      if (state_.FreeMemoryAtStart < params_.SoundFileSize) line += "  Cutting!!!";
      console.WriteLine(line);
    }
    // The label takes 9 columns. In a window from column 10 to 70 the name gets 70 - 10 - 9 = 51
    // characters, so the line fills 60 of 61 columns and the last stays free.
    const std::string label = "Playing: ";
    std::string name = CutText(params_.SoundFileName, kMaxPathLength);
    // A line that reaches the window's last column wraps and scrolls the status box out of
    // the window: a long path keeps its end, the file's own name.
    if (layout.name_fits_window) name = TailText(name, console.WindowRight() - console.WindowLeft() - label.size());
    console.WriteLine(label + name);
    DescribeDevice();
    console.WriteLine();
  }
  // Writing the empty rows first makes any scrolling happen now, so the row worked out afterwards
  // stays valid. From row 24 of a 25-row window, four lines leave the cursor on row 25, and the
  // box starts at 25 - 4 = 21.
  const int reserved = layout.reserved_rows;
  for (int i = 0; i < reserved; ++i) console.WriteLine();
  state_.StatusRow = static_cast<std::uint8_t>(console.WhereY() - reserved);
}

void Program::Main() {
  InitialiseModules();
  const PlayerSettings& player = settings_.Player();
  machine_.console().SetTextAttribute(0x07);
  WriteBanner();
  // Must come before ApplySettings, so that a rate given by the user overrides this one.
  if (CalibrateSpeed() < kSlowMachineCount) transport_.settings.DefaultTimerRate = kSlowMachineTimerRate;
  SetUpProgram();
  settings_.ReadSettings();
  ShowBannerWindow();
  ApplySettings();
  ChooseDevice();
  ShowPlayInfo();
  SetUpDisplay();
  // The reduced rate is set for the load; the default rate follows once the load and any start-up
  // shell are done.
  playback_.SetTimerRate(transport_.settings.ReducedTimerRate);

  LoadRequest request;
  request.SoundFileName = params_.SoundFileName;
  request.SpeedSwitch = player.SpeedSwitch;
  request.RepeatGiven = player.RepeatGiven;
  request.ChosenDevice = state_.ChosenDevice;
  // The loader reaches the keyboard and the error exit only through these callbacks, which it
  // calls at its own points during the load.
  request.ComputeTapeStep = [this](std::int32_t size) { keyboard_.ComputeTapeStep(size); };
  request.HookKeyboard = [this] { keyboard_.HookKeyboard(); };
  request.SoundFileMissing = [this] { settings_.FatalError("Can't find source file: " + params_.GivenFileName); };
  loader_.LoadSoundFile(request, state_.FreeMemoryAtStart, state_.FileLoaded);

  // A shell asked for in the settings opens only if the file was loaded, and before the display
  // loop starts.
  if (player.ShellMode && state_.FileLoaded) keyboard_.ShellFromKeys();
  playback_.SetTimerRate(transport_.settings.DefaultTimerRate);
  ForegroundLoop();
  AfterForegroundLoop();
}

TextProgram::TextProgram(pc::Machine& machine)
    : Program(machine, Build::kText),
      video_(machine),
      status_(machine, Build::kText, video_, cursor_, transport_, settings_.Player().ShowInfo, state_) {}

void TextProgram::ConnectShell() {
  // Filled in before the load hooks the keyboard, so a shell key finds its procedure ready.
  state_.ShellProcedure = [this] { shell_.TextShellProcedure(); };
  shell_.Display.DrawStatusBox = [this] { status_.DrawStatusBox(); };
}

void TextProgram::SetUpDisplay() {
  keyboard_.PauseStep = kTextPauseStep;
  status_.DrawStatusBox();
}

void TextProgram::ForegroundLoop() { status_.StatusLoop(); }

// PauseStep is handed over because this build derives it from the screen layout instead of using
// the fixed text value.
GraphicProgram::GraphicProgram(pc::Machine& machine)
    : Program(machine, Build::kGraphic),
      graphic_(machine, disk_, params_, settings_.Player(), transport_, state_, keyboard_.PauseStep) {}

void GraphicProgram::ConnectShell() {
  state_.ShellProcedure = [this] { shell_.GraphicShellProcedure(); };
  // GraphicShellProcedure calls these three in this order around the child. DrawStatusBox stays
  // empty, as that procedure never redraws a status box.
  shell_.Display.LeaveGraphics = [this] { graphic_.LeaveGraphics(); };
  shell_.Display.EnterGraphics = [this] { graphic_.EnterGraphics(); };
  shell_.Display.DrawStaticScreen = [this] { graphic_.DrawStaticScreen(); };
}

void GraphicProgram::SetUpDisplay() {
  graphic_.OpenGraphics();  // or the program ends here with its message
  graphic_.SetupLayout();   // PauseStep: one oscilloscope screen
  graphic_.DrawStaticScreen();
}

void GraphicProgram::ForegroundLoop() { graphic_.RunOscilloscope(); }

FileManagerProgram::FileManagerProgram(pc::Machine& machine)
    : Program(machine, Build::kFileManager),
      video_(machine),
      windows_(machine, video_),
      mouse_(machine),
      front_(machine, windows_, mouse_, cursor_, kCreditLine),
      status_(machine, Build::kFileManager, video_, cursor_, transport_, settings_.Player().ShowInfo, state_) {}

void FileManagerProgram::ConnectShell() {
  state_.ShellProcedure = [this] { shell_.FileManagerShellProcedure(); };
  shell_.Display.DrawStatusBox = [this] { status_.DrawStatusBox(); };
  shell_.Display.ResetScreenWindow = [this] { windows_.ResetScreenWindow(); };
}

void FileManagerProgram::ShowBannerWindow() { front_.ShowBannerWindow(settings_.Player().ShowHints); }

// In the window: the panels' colour, no key help or memory line, the name cut to the window.
Program::PlayInfoLayout FileManagerProgram::PlayInfo() const {
  // Three rows are kept here, but after a shell RedrawStatusBox reserves four, since the box then
  // stands on the whole screen.
  return {.attribute = front_.PanelColour, .key_help_and_memory = false, .name_fits_window = true, .reserved_rows = 3};
}

void FileManagerProgram::SetUpDisplay() {
  keyboard_.PauseStep = kTextPauseStep;
  status_.DrawStatusBox();
  front_.StartMouse(settings_.Player().MouseControl);
}

void FileManagerProgram::ForegroundLoop() {
  if (settings_.Player().MouseControl) {
    // Mouse commands run from the foreground status loop, so they are polled only while it turns.
    status_.StatusLoop([this] { keyboard_.PollMouse(mouse_); });
    return;
  }
  status_.StatusLoop();
}

// The front end's last step; it runs once more in the exit chain, with no window left to close.
void FileManagerProgram::AfterForegroundLoop() { front_.FrontEnd(); }

}  // namespace vox
