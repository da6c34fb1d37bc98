/*
 * Turns the text of VOXTANE_MACHINE into a MachineSettings. ParseMachineSettings cuts the text
 * into key=value pairs, finds each key's row in the table from SettingKeys and runs that row's
 * parser, which writes into the settings or hands back a fault. The first fault ends the parse and
 * becomes the error line, so a caller gets either complete settings or none. Choice, Range, Ports
 * and Path build the rows that share a pattern; audio, blaster, graphics and keys have parsers of
 * their own. The key name and mouse event checks serve the keys= list and are also open to other
 * callers, as is the escaping of text for messages.
 */
#include "platform/machine/machine_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>

#include "platform/machine/pit.h"

namespace pc {
namespace {

// Matched exactly, case included. Keys of a single character are not listed, since IsKnownKeyName
// decides those before it looks here.
constexpr std::string_view kNamedKeys[] = {
    "Esc", "Enter", "Space", "Tab", "Backspace", "Up", "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn",
    "Ins", "Del",   "F1",    "F2",  "F3",        "F4", "F5",   "F6",   "F7",    "F8",   "F9",  "F10"};

// Succeeds only when the whole text is digits of the base: from_chars takes no leading blank, sign
// or 0x, and the end check refuses "12a". A number too large for 64 bits comes back as an error in
// ec. After a failure `value` may already hold the leading digits, so use it only on true.
bool ParseUnsigned(std::string_view text, int base, std::uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

// "378,278h" gives 0x378 and 0x278, and "none" gives an empty list. The list is cleared first and
// filled as items are read, so after a failure it can hold the ports before the bad one.
bool ParsePortList(std::string_view text, std::vector<std::uint16_t>& ports, std::size_t max_count) {
  ports.clear();
  if (text == "none") return true;
  std::size_t start = 0;
  // The <= lets an empty text or a trailing comma yield one last empty item, which ParseUnsigned
  // refuses. With < both would be accepted.
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!item.empty() && (item.back() == 'h' || item.back() == 'H')) item.remove_suffix(1);
    std::uint64_t port;
    // The range is checked on the 64-bit number, before the cast: 10378 would otherwise be cut
    // down to port 0378.
    if (!ParseUnsigned(item, 16, port) || port == 0 || port > 0xFFFF) return false;
    ports.push_back(static_cast<std::uint16_t>(port));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ports.size() <= max_count;
}

// Unlike a port list, an empty text is accepted here and gives an empty schedule. On false,
// `fault` quotes the part that was refused and `keys` may be partly filled.
bool ParseKeys(std::string_view text, std::vector<ScheduledKey>& keys, std::string& fault) {
  keys.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t comma = text.find(',', start);
    // A mouse event's place holds a comma of its own: Click1@40,10.
    const std::size_t at = text.find('@', start);
    if (at != std::string_view::npos && comma != std::string_view::npos && at < comma)
      comma = text.find(',', comma + 1);
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    // The first colon divides the item, so the colon key itself can be typed: "1::" is the key ":"
    // at one second.
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      fault = "'" + std::string(item) + "' is not TIME:KEY";
      return false;
    }
    // strtod needs a terminating zero, which a view into the middle of the list does not have.
    const std::string time_text(item.substr(0, colon));
    const std::string_view name = item.substr(colon + 1);
    char* end = nullptr;
    const double seconds = std::strtod(time_text.c_str(), &end);
    // An empty time needs its own test, because strtod would leave `end` on the terminator and
    // give 0. Writing !(seconds >= 0) also refuses NaN, which strtod can return for "nan", and the
    // upper bound refuses infinity before llround sees it.
    if (time_text.empty() || *end != '\0' || !(seconds >= 0) || seconds > 1e6) {
      fault = "'" + time_text + "' is not a time in seconds";
      return false;
    }
    const std::optional<ScheduledMouse> mouse = ParseMouseEventName(name);
    if (!mouse && !IsKnownKeyName(name)) {
      fault = "'" + std::string(name) + "' is not a key name or a mouse event";
      return false;
    }
    // Seconds become PIT clocks, rounded to the nearest one. A mouse event keeps its text as the
    // name and also carries the parsed event.
    keys.push_back({static_cast<std::uint64_t>(std::llround(seconds * kPitClockHz)), std::string(name), mouse});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  // The machine types them in list order: put the list in time order (equal times as written).
  std::stable_sort(keys.begin(), keys.end(), [](const ScheduledKey& a, const ScheduledKey& b) {
    return a.time_clocks < b.time_clocks;
  });
  return true;
}

// One key of the set-up: its name and the parser that takes its value into the settings. A
// parser returns the fault ("expected ...") or nothing when the value was taken.
struct SettingKey {
  // A view, not a copy: the text must outlive the table, as the string literals in SettingKeys do.
  std::string_view name;
  // A parser may have changed `s` before it returns a fault, as the port and key lists do, so the
  // settings must be dropped after one.
  std::function<std::optional<std::string>(std::string_view value, MachineSettings& s)> parse;
};

template <typename T>
struct Option {
  std::string_view name;
  T value;
};

// One of a fixed set of words; the fault lists them ("expected real or fast").
template <typename T>
SettingKey Choice(std::string_view key, T MachineSettings::*field, std::vector<Option<T>> options) {
  std::string expected = "expected ";
  for (std::size_t i = 0; i < options.size(); ++i) {
    // The last word is joined with "or", the others with commas: "expected vga, ega, cga, herc or
    // none".
    if (i > 0) expected += i + 1 == options.size() ? " or " : ", ";
    expected += options[i].name;
  }
  // Captured by value because the row outlives this call: the table keeps the lambda after the
  // parameters are gone.
  return {key, [=](std::string_view value, MachineSettings& s) -> std::optional<std::string> {
            for (const Option<T>& option : options) {
              if (value == option.name) {
                s.*field = option.value;
                return std::nullopt;
              }
            }
            return expected;
          }};
}

// A decimal number in [min, max]; the fault gives the range and its unit.
template <typename T>
SettingKey Range(
    std::string_view key, T MachineSettings::*field, std::uint64_t min, std::uint64_t max, std::string_view unit) {
  const std::string expected =
      "expected " + std::to_string(min) + " to " + std::to_string(max) + " " + std::string(unit);
  return {key, [=](std::string_view value, MachineSettings& s) -> std::optional<std::string> {
            std::uint64_t number = 0;
            // Both limits are allowed. The test runs on 64 bits before the cast to T, so `max`
            // must itself fit in the field.
            if (!ParseUnsigned(value, 10, number) || number < min || number > max) return expected;
            s.*field = static_cast<T>(number);
            return std::nullopt;
          }};
}

// Up to `max_count` hexadecimal ports, or none.
SettingKey Ports(std::string_view key,
                 std::vector<std::uint16_t> MachineSettings::*field,
                 std::size_t max_count,
                 std::string expected) {
  return {key,
          [field, max_count, expected = std::move(expected)](std::string_view value,
                                                             MachineSettings& s) -> std::optional<std::string> {
            // The given list replaces the default rather than adding to it: lpt=278 leaves 0x278
            // as the one printer port.
            if (!ParsePortList(value, s.*field, max_count)) return expected;
            return std::nullopt;
          }};
}

// A host path, taken as written; only an empty one is refused.
SettingKey Path(std::string_view key, std::string MachineSettings::*field, std::string_view what) {
  const std::string expected = "expected " + std::string(what);
  return {key, [=](std::string_view value, MachineSettings& s) -> std::optional<std::string> {
            if (value.empty()) return expected;
            s.*field = std::string(value);
            return std::nullopt;
          }};
}

std::optional<std::string> ParseAudio(std::string_view value, MachineSettings& s) {
  if (value == "auto")
    s.audio = AudioChoice::kAuto;
  else if (value == "pulse")
    s.audio = AudioChoice::kPulse;
  else if (value == "sdl")
    s.audio = AudioChoice::kSdl;
  else if (value == "null")
    s.audio = AudioChoice::kNull;
  else if (value.starts_with("wav:") && value.size() > 4) {
    // The path is everything after the four characters of "wav:", further colons included. "wav:"
    // with nothing behind it fails the size test and gets the fault.
    s.audio = AudioChoice::kWav;
    s.wav_path = std::string(value.substr(4));
  } else
    return "expected auto, pulse, sdl, null or wav:PATH";
  return std::nullopt;
}

// Borrows the port list parser with room for one: "220" sets 0x220, "none" gives an empty list and
// so clears the optional, and "220,240" is refused as too long.
std::optional<std::string> ParseBlaster(std::string_view value, MachineSettings& s) {
  std::vector<std::uint16_t> base;
  if (!ParsePortList(value, base, 1)) return "expected a hexadecimal base port or none";
  if (base.empty())
    s.blaster.reset();
  else
    s.blaster = base[0];
  return std::nullopt;
}

std::optional<std::string> ParseGraphics(std::string_view value, MachineSettings& s) {
  static constexpr std::pair<std::string_view, TerminalGraphicsMode> kTerminalModes[] = {
      {"terminal", TerminalGraphicsMode::kAuto},
      {"terminal:sixel", TerminalGraphicsMode::kSixel},
      {"terminal:kitty", TerminalGraphicsMode::kKitty},
      {"terminal:iterm", TerminalGraphicsMode::kIterm},
      {"terminal:symbols", TerminalGraphicsMode::kSymbols}};
  if (value == "auto") {
    s.graphics = GraphicsChoice::kAuto;
    return std::nullopt;
  }
  if (value == "window") {
    s.graphics = GraphicsChoice::kWindow;
    return std::nullopt;
  }
  if (value == "none") {
    s.graphics = GraphicsChoice::kNone;
    return std::nullopt;
  }
  // Only these rows write terminal_graphics; auto, window and none leave it as it was.
  for (const auto& [name, mode] : kTerminalModes) {
    if (value != name) continue;
    s.graphics = GraphicsChoice::kTerminal;
    s.terminal_graphics = mode;
    return std::nullopt;
  }
  return "expected auto, window, terminal, terminal:sixel, terminal:kitty, terminal:iterm, terminal:symbols or none";
}

std::optional<std::string> ParseKeyList(std::string_view value, MachineSettings& s) {
  std::string fault;
  if (!ParseKeys(value, s.keys, fault)) return fault;
  return std::nullopt;
}

// Every key VOXTANE_MACHINE knows, one row each.
const std::vector<SettingKey>& SettingKeys() {
  using S = MachineSettings;
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. A new key needs a row here and no change in ParseMachineSettings.
  static const std::vector<SettingKey> keys = {
      {"audio", ParseAudio},
      Range("rate", &S::rate_hz, 8000, 192000, "frames per second"),
      Range("latency", &S::latency_ms, kMinLatencyMs, kMaxLatencyMs, "milliseconds"),
      Choice<ClockMode>("clock", &S::clock, {{"real", ClockMode::kReal}, {"fast", ClockMode::kFast}}),
      Ports("lpt", &S::lpt, 4, "expected up to 4 hexadecimal ports, comma-separated, or none"),
      Ports("dac", &S::dac, 16, "expected hexadecimal ports, comma-separated, or none"),
      {"blaster", ParseBlaster},
      Choice<VideoAdapter>("video",
                           &S::video,
                           {{"vga", VideoAdapter::kVga},
                            {"ega", VideoAdapter::kEga},
                            {"cga", VideoAdapter::kCga},
                            {"herc", VideoAdapter::kHercules},
                            {"none", VideoAdapter::kNone}}),
      {"graphics", ParseGraphics},
      Choice<bool>("mouse", &S::mouse, {{"auto", true}, {"none", false}}),
      Range("memory", &S::memory_bytes, 1024, std::uint64_t{1} << 30, "bytes"),
      Path("drive.a", &S::drive_a, "a folder"),
      Path("drive.b", &S::drive_b, "a folder"),
      Choice<bool>("convert", &S::convert, {{"auto", true}, {"off", false}}),
      {"keys", ParseKeyList},
      Path("screen", &S::screen_path, "a file"),
      Path("snapshot", &S::snapshot_path, "a file"),
      Range("idle", &S::idle_turns_per_second, 1000, 10000000, "turns a second"),
  };
  return keys;
}

}  // namespace

bool IsKnownKeyName(std::string_view name) {
  // The cast matters because isprint is undefined for a negative char. The comma is left out
  // because it separates the items of keys=.
  if (name.size() == 1) return std::isprint(static_cast<unsigned char>(name[0])) && name[0] != ',';
  for (std::string_view known : kNamedKeys) {
    if (known == name) return true;
  }
  return false;
}

// Strips the name from the front: action word, button digit, then an optional place. "Press2"
// gives kPress with bit 2 and leaves column and row at 0, meaning the mouse stays where it is.
std::optional<ScheduledMouse> ParseMouseEventName(std::string_view name) {
  ScheduledMouse event;
  constexpr std::pair<std::string_view, ScheduledMouse::Action> kActions[] = {
      {"Click", ScheduledMouse::Action::kClick},
      {"Press", ScheduledMouse::Action::kPress},
      {"Release", ScheduledMouse::Action::kRelease}};
  bool known = false;
  for (const auto& [word, action] : kActions) {
    if (name.starts_with(word)) {
      name.remove_prefix(word.size());
      event.action = action;
      known = true;
      break;
    }
  }
  if (!known || name.empty()) return std::nullopt;
  constexpr std::uint16_t kButtonBits[] = {1, 2, 4};  // buttons 1, 2, 3: left, right, middle
  if (name[0] < '1' || name[0] > '3') return std::nullopt;
  // The digit is an index, not the bit: button 3 takes kButtonBits[2], which is 4.
  event.button_bit = kButtonBits[name[0] - '1'];
  name.remove_prefix(1);
  if (name.empty()) return event;
  // Refuses a second digit too, as in "Click12".
  if (name[0] != '@') return std::nullopt;
  name.remove_prefix(1);
  const std::size_t comma = name.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::uint64_t column = 0, row = 0;
  // The range is tested only after both numbers parsed. A further comma, as in "@40,10,5", leaves
  // "10,5" for the row and fails.
  if (!ParseUnsigned(name.substr(0, comma), 10, column) || !ParseUnsigned(name.substr(comma + 1), 10, row) ||
      column < 1 || column > 80 || row < 1 || row > 25) {
    return std::nullopt;
  }
  event.column = static_cast<int>(column);
  event.row = static_cast<int>(row);
  return event;
}

// Keys that are not given keep their defaults, so an empty text yields the default set-up. When a
// key comes twice the later pair is written over the earlier one. `error` is set only on failure.
std::optional<MachineSettings> ParseMachineSettings(std::string_view text, std::string& error) {
  MachineSettings s;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == ';' || text[pos] == '\t')) ++pos;
    if (pos >= text.size()) break;
    // A pair ends at a blank, a semicolon or a tab outside double quotes, which hold a path
    // with blanks in it ("snapshot=\"/home/me/My Music/s.txt\""); the quotes are dropped.
    std::string pair;
    bool quoted = false;
    for (; pos < text.size(); ++pos) {
      const char c = text[pos];
      // Quotes may open and close anywhere in a pair, so drive.a="My Disk"/x becomes drive.a=My
      // Disk/x. A value cannot contain a double quote itself.
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && (c == ' ' || c == ';' || c == '\t')) {
        break;
      } else {
        pair.push_back(c);
      }
    }
    if (quoted) {
      error = "VOXTANE_MACHINE: " + pair + ": a double quote is not closed";
      return std::nullopt;
    }
    const std::size_t equals = pair.find('=');
    // The first equals sign divides the pair, so a value may contain more of them. Without one,
    // substr takes the whole pair, which the message below then quotes.
    const std::string key(pair.substr(0, equals));
    if (equals == std::string_view::npos) {
      error = "VOXTANE_MACHINE: '" + key + "' has no value (write key=value)";
      return std::nullopt;
    }
    // A view into `pair`, which lives only for this turn of the loop: a parser must copy what it
    // keeps.
    const std::string_view value = std::string_view(pair).substr(equals + 1);
    const auto& keys = SettingKeys();
    const auto row = std::find_if(keys.begin(), keys.end(), [&](const SettingKey& k) { return k.name == key; });
    if (row == keys.end()) {
      error = "VOXTANE_MACHINE: unknown key '" + key + "'";
      return std::nullopt;
    }
    // For rate=5 the line reads "VOXTANE_MACHINE: rate=5: expected 8000 to 192000 frames per
    // second".
    if (const std::optional<std::string> fault = row->parse(value, s)) {
      error = "VOXTANE_MACHINE: " + key + "=" + std::string(value) + ": " + *fault;
      return std::nullopt;
    }
  }
  return s;
}

std::string EscapedForMessage(std::string_view text) {
  static constexpr char kHexDigits[] = "0123456789abcdef";
  std::string shown;
  for (const char c : text) {
    // Where char is signed, a UTF-8 byte from 80h up would be negative and pass for a control
    // character in the test below 0x20. As unsigned it is copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    // Doubled so that a backslash and an n in the text can be told from an escaped line feed.
    if (c == '\\') {
      shown += "\\\\";
    } else if (c == '\n') {
      shown += "\\n";
    } else if (c == '\r') {
      shown += "\\r";
    } else if (c == '\t') {
      shown += "\\t";
    } else if (byte < 0x20 || byte == 0x7F) {
      shown += "\\x";
      // High digit first: 1Bh gives 1 and then b, shown as \x1b.
      shown += kHexDigits[byte >> 4];
      shown += kHexDigits[byte & 0x0F];
    } else {
      shown += c;
    }
  }
  return shown;
}

}  // namespace pc
