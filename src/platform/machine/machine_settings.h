#pragma once
// The emulated PC's hardware set-up, read from VOXTANE_MACHINE ("key=value" pairs separated by
// blanks or semicolons), like the set-up screen of a BIOS.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

enum class AudioChoice { kAuto, kPulse, kSdl, kNull, kWav };
enum class ClockMode { kReal, kFast };
enum class VideoAdapter { kVga, kEga, kCga, kHercules, kNone };
// Where the graphics screen is shown: auto is a window when a display exists, else the terminal
// when there is one, else nowhere.
enum class GraphicsChoice { kAuto, kWindow, kTerminal, kNone };
// How the terminal shows it: detected, or one forced (graphics=terminal:sixel ...).
enum class TerminalGraphicsMode { kAuto, kSixel, kKitty, kIterm, kSymbols };

// A mouse event among the scheduled keys: Click1@40,10 (a press and release of button 1, the
// left one, at column 40, row 10, counted from 1), Press2, Release2 (2 is the right button,
// 3 the middle one); without @ the mouse stays where it is.
struct ScheduledMouse {
  enum class Action { kClick, kPress, kRelease };
  Action action = Action::kClick;
  std::uint16_t button_bit = 1;  // as the driver reports it: 1 left, 2 right, 4 middle
  int column = 0, row = 0;       // 0: where the mouse is
};

// A key typed at a given emulated time (keys=1.5:PgDn,2:Right,4:Esc), or a mouse event.
struct ScheduledKey {
  std::uint64_t time_clocks;
  std::string name;  // "PgDn", "Esc", "a", "D", ...
  std::optional<ScheduledMouse> mouse = std::nullopt;
};

// The sound device's buffer depth: below 10 ms no server keeps up; above half a second the
// keys answer too late to be of use.
inline constexpr std::uint32_t kMinLatencyMs = 10;
inline constexpr std::uint32_t kMaxLatencyMs = 500;

struct MachineSettings {
  AudioChoice audio = AudioChoice::kAuto;
  std::string wav_path;           // audio=wav:PATH
  bool wav_append = false;        // not a key: a list's later runs go on at the WAV file's end
  std::uint32_t rate_hz = 48000;  // output frames per second
  std::uint32_t latency_ms = 25;  // depth of the sound device's buffer
  ClockMode clock = ClockMode::kReal;
  std::vector<std::uint16_t> lpt{0x378};  // printer port bases for LPT1..LPT4
  std::vector<std::uint16_t> dac{0x300};  // ports with a DAC card
  std::optional<std::uint16_t> blaster{0x220};
  VideoAdapter video = VideoAdapter::kVga;
  GraphicsChoice graphics = GraphicsChoice::kAuto;
  TerminalGraphicsMode terminal_graphics = TerminalGraphicsMode::kAuto;
  bool mouse = true;                      // mouse=auto: a driver when the screen reports clicks
  // Free heap for the program: a 10-minute song at 48000 Hz and more (the arena is reserved,
  // its pages are only taken as the program writes them).
  std::uint64_t memory_bytes = 67108864;
  std::string drive_a, drive_b;           // host folders standing for the floppy drives
  bool convert = true;                    // convert=auto: other sound files shown as 8-bit WAVE
  std::vector<ScheduledKey> keys;
  std::string screen_path;                      // 4000 bytes of cells to start the text screen with
  std::string snapshot_path;                    // the text screen as UTF-8 lines at the end
  std::uint32_t idle_turns_per_second = 40000;  // foreground pacing of Idle()
};

// Parses the variable's text. On an error, `error` is one line naming the key and the fault.
std::optional<MachineSettings> ParseMachineSettings(std::string_view text, std::string& error);

// The names keys= accepts, for messages and the README.
bool IsKnownKeyName(std::string_view name);
// Click1, Press2@10,5, Release3 ...; nothing for any other text.
std::optional<ScheduledMouse> ParseMouseEventName(std::string_view name);

// `text` as it may stand in a one-line message on a terminal: control characters are shown
// escaped (\n, \r, \t, \x1b, \x7f ...) and a backslash as \\, so a value with a line feed or
// an escape sequence in it can neither break the line nor reach the terminal as a command.
std::string EscapedForMessage(std::string_view text);

}  // namespace pc
