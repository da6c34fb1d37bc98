#include "platform/machine/machine_settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "platform/machine/pit.h"

namespace pc {
namespace {

constexpr std::string_view kNamedKeys[] = {
    "Esc", "Enter", "Space", "Tab", "Backspace", "Up", "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn",
    "Ins", "Del",   "F1",    "F2",  "F3",        "F4", "F5",   "F6",   "F7",    "F8",   "F9",  "F10"};

bool ParseUnsigned(std::string_view text, int base, std::uint64_t& value) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  return ec == std::errc() && end == text.data() + text.size();
}

bool ParsePortList(std::string_view text, std::vector<std::uint16_t>& ports, std::size_t max_count) {
  ports.clear();
  if (text == "none") return true;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (!item.empty() && (item.back() == 'h' || item.back() == 'H')) item.remove_suffix(1);
    std::uint64_t port;
    if (!ParseUnsigned(item, 16, port) || port == 0 || port > 0xFFFF) return false;
    ports.push_back(static_cast<std::uint16_t>(port));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return ports.size() <= max_count;
}

bool ParseKeys(std::string_view text, std::vector<ScheduledKey>& keys, std::string& fault) {
  keys.clear();
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t comma = text.find(',', start);
    // A mouse event's place holds a comma of its own: Click1@40,10.
    const std::size_t at = text.find('@', start);
    if (at != std::string_view::npos && at < comma) comma = text.find(',', comma + 1);
    const std::string_view item =
        text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    const std::size_t colon = item.find(':');
    if (colon == std::string_view::npos) {
      fault = "'" + std::string(item) + "' is not TIME:KEY";
      return false;
    }
    const std::string time_text(item.substr(0, colon));
    const std::string_view name = item.substr(colon + 1);
    char* end = nullptr;
    const double seconds = std::strtod(time_text.c_str(), &end);
    if (time_text.empty() || *end != '\0' || !(seconds >= 0) || seconds > 1e6) {
      fault = "'" + time_text + "' is not a time in seconds";
      return false;
    }
    const std::optional<ScheduledMouse> mouse = ParseMouseEventName(name);
    if (!mouse && !IsKnownKeyName(name)) {
      fault = "'" + std::string(name) + "' is not a key name or a mouse event";
      return false;
    }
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

}  // namespace

bool IsKnownKeyName(std::string_view name) {
  if (name.size() == 1) return std::isprint(static_cast<unsigned char>(name[0])) && name[0] != ',';
  for (std::string_view known : kNamedKeys) {
    if (known == name) return true;
  }
  return false;
}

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
  event.button_bit = kButtonBits[name[0] - '1'];
  name.remove_prefix(1);
  if (name.empty()) return event;
  if (name[0] != '@') return std::nullopt;
  name.remove_prefix(1);
  const std::size_t comma = name.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::uint64_t column = 0, row = 0;
  if (!ParseUnsigned(name.substr(0, comma), 10, column) || !ParseUnsigned(name.substr(comma + 1), 10, row) ||
      column < 1 || column > 80 || row < 1 || row > 25) {
    return std::nullopt;
  }
  event.column = static_cast<int>(column);
  event.row = static_cast<int>(row);
  return event;
}

std::optional<MachineSettings> ParseMachineSettings(std::string_view text, std::string& error) {
  MachineSettings s;
  std::size_t pos = 0;
  while (pos < text.size()) {
    while (pos < text.size() && (text[pos] == ' ' || text[pos] == ';' || text[pos] == '\t')) ++pos;
    if (pos >= text.size()) break;
    std::size_t end = pos;
    while (end < text.size() && text[end] != ' ' && text[end] != ';' && text[end] != '\t') ++end;
    const std::string_view pair = text.substr(pos, end - pos);
    pos = end;
    const std::size_t equals = pair.find('=');
    const std::string key(pair.substr(0, equals));
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1);
    auto bad = [&](const std::string& why) {
      error = "VOXTANE_MACHINE: " + key + "=" + std::string(value) + ": " + why;
      return std::nullopt;
    };
    if (equals == std::string_view::npos) {
      error = "VOXTANE_MACHINE: '" + key + "' has no value (write key=value)";
      return std::nullopt;
    }
    std::uint64_t number = 0;
    if (key == "audio") {
      if (value == "auto")
        s.audio = AudioChoice::kAuto;
      else if (value == "sdl")
        s.audio = AudioChoice::kSdl;
      else if (value == "null")
        s.audio = AudioChoice::kNull;
      else if (value.starts_with("wav:") && value.size() > 4) {
        s.audio = AudioChoice::kWav;
        s.wav_path = std::string(value.substr(4));
      } else
        return bad("expected auto, sdl, null or wav:PATH");
    } else if (key == "rate") {
      if (!ParseUnsigned(value, 10, number) || number < 8000 || number > 192000)
        return bad("expected 8000 to 192000 frames per second");
      s.rate_hz = static_cast<std::uint32_t>(number);
    } else if (key == "clock") {
      if (value == "real")
        s.clock = ClockMode::kReal;
      else if (value == "fast")
        s.clock = ClockMode::kFast;
      else
        return bad("expected real or fast");
    } else if (key == "lpt") {
      if (!ParsePortList(value, s.lpt, 4)) return bad("expected up to 4 hexadecimal ports, comma-separated, or none");
    } else if (key == "dac") {
      if (!ParsePortList(value, s.dac, 16)) return bad("expected hexadecimal ports, comma-separated, or none");
    } else if (key == "blaster") {
      std::vector<std::uint16_t> base;
      if (!ParsePortList(value, base, 1)) return bad("expected a hexadecimal base port or none");
      if (base.empty())
        s.blaster.reset();
      else
        s.blaster = base[0];
    } else if (key == "video") {
      if (value == "vga")
        s.video = VideoAdapter::kVga;
      else if (value == "ega")
        s.video = VideoAdapter::kEga;
      else if (value == "cga")
        s.video = VideoAdapter::kCga;
      else if (value == "herc")
        s.video = VideoAdapter::kHercules;
      else if (value == "none")
        s.video = VideoAdapter::kNone;
      else
        return bad("expected vga, ega, cga, herc or none");
    } else if (key == "graphics") {
      static constexpr std::pair<std::string_view, TerminalGraphicsMode> kTerminalModes[] = {
          {"terminal", TerminalGraphicsMode::kAuto},          {"terminal:sixel", TerminalGraphicsMode::kSixel},
          {"terminal:kitty", TerminalGraphicsMode::kKitty},   {"terminal:iterm", TerminalGraphicsMode::kIterm},
          {"terminal:symbols", TerminalGraphicsMode::kSymbols}};
      bool known = true;
      if (value == "auto")
        s.graphics = GraphicsChoice::kAuto;
      else if (value == "window")
        s.graphics = GraphicsChoice::kWindow;
      else if (value == "none")
        s.graphics = GraphicsChoice::kNone;
      else
        known = false;
      for (const auto& [name, mode] : kTerminalModes) {
        if (value != name) continue;
        s.graphics = GraphicsChoice::kTerminal;
        s.terminal_graphics = mode;
        known = true;
      }
      if (!known) return bad("expected auto, window, terminal, terminal:sixel, terminal:kitty, terminal:iterm, terminal:symbols or none");
    } else if (key == "mouse") {
      if (value == "auto")
        s.mouse = true;
      else if (value == "none")
        s.mouse = false;
      else
        return bad("expected auto or none");
    } else if (key == "memory") {
      if (!ParseUnsigned(value, 10, number) || number < 1024 || number > (std::uint64_t{1} << 30))
        return bad("expected 1024 to 1073741824 bytes");
      s.memory_bytes = number;
    } else if (key == "drive.a" || key == "drive.b") {
      if (value.empty()) return bad("expected a folder");
      (key == "drive.a" ? s.drive_a : s.drive_b) = std::string(value);
    } else if (key == "keys") {
      std::string fault;
      if (!ParseKeys(value, s.keys, fault)) return bad(fault);
    } else if (key == "screen") {
      if (value.empty()) return bad("expected a file");
      s.screen_path = std::string(value);
    } else if (key == "snapshot") {
      if (value.empty()) return bad("expected a file");
      s.snapshot_path = std::string(value);
    } else if (key == "idle") {
      if (!ParseUnsigned(value, 10, number) || number < 1000 || number > 10000000)
        return bad("expected 1000 to 10000000 turns a second");
      s.idle_turns_per_second = static_cast<std::uint32_t>(number);
    } else {
      error = "VOXTANE_MACHINE: unknown key '" + key + "'";
      return std::nullopt;
    }
  }
  return s;
}

}  // namespace pc
