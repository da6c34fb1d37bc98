// A small program on the emulated PC with the terminal host: a few coloured console lines with
// box characters, then it waits for a key and ends, leaving its screen on the terminal's normal
// screen. For trying the live screen by hand and for the end-to-end test under tmux.
//
//   terminal_demo [--fill] [--pid-file PATH]
//
// --fill writes 30 numbered lines first, so that the 25-row screen scrolls and a terminal of
// fewer rows shows the bottom of it. --pid-file writes the process id to PATH once the screen
// is up. VOXTANE_MACHINE sets up the machine as for the players. Exit code 0 after a key,
// 128 + the signal number after SIGTERM, SIGHUP or SIGINT.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>

#include "platform/host/files/host_file_system.h"
#include "platform/host/sound/audio_output.h"
#include "platform/host/terminal/stdio_host.h"
#include "platform/host/terminal/terminal_host.h"
#include "platform/machine/machine.h"

namespace {

struct DemoOptions {
  bool fill = false;
  std::string pid_file;
};

void Say(pc::Console& console, std::uint8_t attribute, std::string_view text) {
  console.SetTextAttribute(attribute);
  console.Write(text);
}

void Demo(pc::Machine& machine, const DemoOptions& options) {
  pc::Console& console = machine.console();
  if (options.fill) {
    for (int line = 1; line <= 30; ++line) console.WriteLine("filler line " + std::to_string(line));
  }
  Say(console, 0x1F, " Terminal demo ");
  Say(console, 0x07, "\r\n");
  const std::string rule(39, '\xC4');
  Say(console, 0x0E, "\xDA" + rule + "\xBF\r\n");
  Say(console, 0x0E, "\xB3 ");
  Say(console, 0x0C, "red ");
  Say(console, 0x0A, "green ");
  Say(console, 0x09, "blue ");
  Say(console, 0x1E, "yellow on blue");
  Say(console, 0xCF, " bright ");
  Say(console, 0x0E, " \xB3\r\n");
  Say(console,
      0x0E,
      "\xB3 glyphs \x01\x02\x03\x04\x05\x06 \x7F \xB0\xB1\xB2\xDB \x9B\x9C\xE0\xE3             \xB3\r\n");
  Say(console, 0x0E, "\xC0" + rule + "\xD9\r\n");
  Say(console, 0x07, "Press a key to end. ");
  if (!options.pid_file.empty()) {
    std::ofstream(options.pid_file) << ::getpid() << "\n";
  }
  if (console.ReadKey() == 0) console.ReadKey();  // an extended key comes in two parts
  console.WriteLine();
  console.WriteLine("Key pressed, goodbye.");
}

}  // namespace

int main(int argc, char** argv) {
  DemoOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--fill") == 0) {
      options.fill = true;
    } else if (std::strcmp(argv[i], "--pid-file") == 0 && i + 1 < argc) {
      options.pid_file = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--fill] [--pid-file PATH]\n", argv[0]);
      return 2;
    }
  }
  const char* machine_text = std::getenv("VOXTANE_MACHINE");
  std::string error;
  std::optional<pc::MachineSettings> settings = pc::ParseMachineSettings(machine_text ? machine_text : "", error);
  if (!settings) {
    host::WriteAll(STDERR_FILENO, error + "\n");
    return 2;
  }

  settings->audio = pc::AudioChoice::kNull;
  std::unique_ptr<host::TerminalHost> terminal = host::TerminalHost::Create();
  host::HostFileSystem files;
  pc::Machine machine(*settings, files, pc::DosSetup{}, terminal.get());
  // The demo makes no sound: the null sink's clock keeps emulated time with the real one.
  host::AudioOutput clock(machine, {});
  const int code = machine.runtime().Run([&] { Demo(machine, options); },
                                         [&](const std::string& message) { machine.console().WriteLine(message); });
  clock.Finish();
  terminal->Finish(true);
  return code & 0xFF;
}
