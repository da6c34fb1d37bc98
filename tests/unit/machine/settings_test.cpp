// VOXTANE_MACHINE: every key of the set-up, and one clear line for each wrong one.
#include "platform/machine/machine_settings.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine/pit.h"
#include "platform/machine/scan_codes.h"

namespace {

using pc::MachineSettings;

TEST(MachineSettingsTest, EmptyTextGivesThePowerOnDefaults) {
  std::string error;
  const auto s = pc::ParseMachineSettings("", error);
  // ASSERT rather than EXPECT, because the lines below dereference the result, which is empty when
  // parsing fails.
  ASSERT_TRUE(s) << error;
  EXPECT_EQ(s->audio, pc::AudioChoice::kAuto);
  EXPECT_EQ(s->rate_hz, 48000u);
  EXPECT_EQ(s->clock, pc::ClockMode::kReal);
  EXPECT_EQ(s->lpt, (std::vector<std::uint16_t>{0x378}));
  EXPECT_EQ(s->dac, (std::vector<std::uint16_t>{0x300}));
  EXPECT_EQ(s->blaster, std::optional<std::uint16_t>(0x220));
  EXPECT_EQ(s->video, pc::VideoAdapter::kVga);
  EXPECT_TRUE(s->mouse);
  // 64 MiB, counted in bytes like the memory key itself: 64 * 1048576 = 67108864.
  EXPECT_EQ(s->memory_bytes, 67108864u);
  EXPECT_TRUE(s->convert);
  EXPECT_TRUE(s->drive_a.empty() && s->drive_b.empty());
  EXPECT_TRUE(s->keys.empty());
  EXPECT_TRUE(s->screen_path.empty() && s->snapshot_path.empty());
  EXPECT_EQ(s->idle_turns_per_second, 40000u);
}

TEST(MachineSettingsTest, EveryKeyTakesItsValues) {
  struct Case {
    const char* text;
    // Looks only at the fields that matter to its row; the other fields keep their defaults and
    // are not checked here.
    std::function<bool(const MachineSettings&)> holds;
  };
  using S = const MachineSettings&;
  // The accepted ends of the ranges stand here: 8000 and 192000 for rate, 500 for latency, 1024
  // and 1073741824 for memory. Their neighbours just outside are in the table of wrong pairs, so a
  // changed limit needs both tables changed.
  const Case cases[] = {
      {"audio=sdl", [](S s) { return s.audio == pc::AudioChoice::kSdl; }},
      {"audio=null", [](S s) { return s.audio == pc::AudioChoice::kNull; }},
      {"audio=auto", [](S s) { return s.audio == pc::AudioChoice::kAuto; }},
      {"audio=wav:/tmp/out.wav", [](S s) { return s.audio == pc::AudioChoice::kWav && s.wav_path == "/tmp/out.wav"; }},
      {"rate=8000", [](S s) { return s.rate_hz == 8000; }},
      {"rate=192000", [](S s) { return s.rate_hz == 192000; }},
      {"", [](S s) { return s.latency_ms == 25 && s.audio == pc::AudioChoice::kAuto; }},
      {"latency=10 audio=pulse", [](S s) { return s.latency_ms == 10 && s.audio == pc::AudioChoice::kPulse; }},
      {"latency=500", [](S s) { return s.latency_ms == 500; }},
      {"clock=fast", [](S s) { return s.clock == pc::ClockMode::kFast; }},
      {"clock=real", [](S s) { return s.clock == pc::ClockMode::kReal; }},
      {"lpt=3BC,378h,278",
       [](S s) {
         // Ports are read as hexadecimal with or without a final h, and the list keeps the order
         // in which they were written. The next row shows that lower-case digits work too.
         return s.lpt == std::vector<std::uint16_t>{0x3BC, 0x378, 0x278};
       }},
      {"lpt=378,278,3bc,2bc", [](S s) { return s.lpt.size() == 4 && s.lpt[2] == 0x3BC; }},
      {"lpt=none", [](S s) { return s.lpt.empty(); }},
      {"dac=300,330",
       [](S s) {
         // A given list replaces the default instead of adding to it: 300h is here because the
         // text names it.
         return s.dac == std::vector<std::uint16_t>{0x300, 0x330};
       }},
      {"dac=none", [](S s) { return s.dac.empty(); }},
      {"blaster=240", [](S s) { return s.blaster == std::optional<std::uint16_t>(0x240); }},
      {"blaster=none", [](S s) { return !s.blaster; }},
      {"video=ega", [](S s) { return s.video == pc::VideoAdapter::kEga; }},
      {"video=cga", [](S s) { return s.video == pc::VideoAdapter::kCga; }},
      {"video=herc", [](S s) { return s.video == pc::VideoAdapter::kHercules; }},
      {"video=none", [](S s) { return s.video == pc::VideoAdapter::kNone; }},
      {"graphics=window", [](S s) { return s.graphics == pc::GraphicsChoice::kWindow; }},
      {"graphics=none", [](S s) { return s.graphics == pc::GraphicsChoice::kNone; }},
      {"graphics=terminal",
       [](S s) {
         // Without a colon and a mode, the terminal mode is kAuto.
         return s.graphics == pc::GraphicsChoice::kTerminal && s.terminal_graphics == pc::TerminalGraphicsMode::kAuto;
       }},
      {"graphics=terminal:kitty graphics=terminal:sixel",
       [](S s) {
         // The second pair replaces the mode of the first as well, so kitty leaves no trace.
         return s.graphics == pc::GraphicsChoice::kTerminal && s.terminal_graphics == pc::TerminalGraphicsMode::kSixel;
       }},
      {"graphics=terminal:symbols", [](S s) { return s.terminal_graphics == pc::TerminalGraphicsMode::kSymbols; }},
      {"mouse=none", [](S s) { return !s.mouse; }},
      {"mouse=auto", [](S s) { return s.mouse; }},
      {"convert=off", [](S s) { return !s.convert; }},
      {"convert=off convert=auto", [](S s) { return s.convert; }},
      {"memory=1024", [](S s) { return s.memory_bytes == 1024; }},
      {"memory=1073741824", [](S s) { return s.memory_bytes == 1073741824; }},
      {"drive.a=/tmp/floppy drive.b=/mnt/b", [](S s) { return s.drive_a == "/tmp/floppy" && s.drive_b == "/mnt/b"; }},
      {"screen=/tmp/cells.bin", [](S s) { return s.screen_path == "/tmp/cells.bin"; }},
      {"snapshot=/tmp/shot.txt", [](S s) { return s.snapshot_path == "/tmp/shot.txt"; }},
      {"idle=1000", [](S s) { return s.idle_turns_per_second == 1000; }},
      {"keys=1.5:PgDn,2:Right,4:Esc",
       [](S s) {
         // Times are given in seconds and kept in PIT clocks, 1193180 to the second: 1.5 s becomes
         // 1789770. In the next row 0.001 s is 1193.18 clocks and is stored as 1193, without the
         // fraction.
         return s.keys.size() == 3 && s.keys[0].time_clocks == 1789770 && s.keys[0].name == "PgDn" &&
                s.keys[1].time_clocks == 2 * pc::kPitClockHz && s.keys[1].name == "Right" && s.keys[2].name == "Esc";
       }},
      {"keys=0:a,0.001:D",
       [](S s) { return s.keys.size() == 2 && s.keys[0].time_clocks == 0 && s.keys[1].time_clocks == 1193; }},
      // Keys are typed in the order of their times, whatever order the list gives them in.
      {"keys=3:c,1:a,2:b,1:d",
       [](S s) {
         // Both a and d are due at second 1 and come out in the order of the list, so the sort by
         // time has to be stable.
         return s.keys.size() == 4 && s.keys[0].name == "a" && s.keys[1].name == "d" && s.keys[2].name == "b" &&
                s.keys[3].name == "c";
       }},
      // Mouse events among the keys: a place holds a comma of its own.
      {"keys=2:Click1@40,10,3:Click2,4:Press3@1,25,5:Esc",
       [](S s) {
         using A = pc::ScheduledMouse::Action;
         // The comma in 40,10 belongs to the place, while the one after it ends the item. Buttons
         // become single bits: button 1 gives 1, button 2 gives 2 and button 3 gives 4. A click
         // without a place has column 0, which no written place can produce, since Click1@0,5 is
         // refused.
         return s.keys.size() == 4 && s.keys[0].mouse && s.keys[0].mouse->action == A::kClick &&
                s.keys[0].mouse->button_bit == 1 && s.keys[0].mouse->column == 40 && s.keys[0].mouse->row == 10 &&
                s.keys[1].mouse && s.keys[1].mouse->button_bit == 2 && s.keys[1].mouse->column == 0 &&
                s.keys[2].mouse && s.keys[2].mouse->action == A::kPress && s.keys[2].mouse->button_bit == 4 &&
                s.keys[2].mouse->row == 25 && !s.keys[3].mouse && s.keys[3].name == "Esc";
       }},
      // Pairs are separated by blanks, semicolons or tabs; a later pair wins.
      {"clock=fast;rate=22050  video=cga\tmouse=none;",
       [](S s) {
         // The two blanks in a row and the semicolon at the end must not count as empty pairs, or
         // the whole text would be refused.
         return s.clock == pc::ClockMode::kFast && s.rate_hz == 22050 && s.video == pc::VideoAdapter::kCga && !s.mouse;
       }},
      {"rate=8000 rate=9000", [](S s) { return s.rate_hz == 9000; }},
      // Double quotes hold blanks and semicolons of a path; they are not part of it.
      {"snapshot=\"/home/me/My Music/s.txt\" clock=fast",
       [](S s) { return s.snapshot_path == "/home/me/My Music/s.txt" && s.clock == pc::ClockMode::kFast; }},
      {"audio=wav:\"/tmp/a;b c.wav\"",
       [](S s) { return s.audio == pc::AudioChoice::kWav && s.wav_path == "/tmp/a;b c.wav"; }},
      {"\"screen=/x y/p.bin\";drive.a=/m\"ed ia\"",
       [](S s) { return s.screen_path == "/x y/p.bin" && s.drive_a == "/med ia"; }},
  };
  for (const Case& c : cases) {
    std::string error;
    const auto s = pc::ParseMachineSettings(c.text, error);
    // Stops at the first row that does not parse, since holds needs a value to look at. A row that
    // parses but holds the wrong value only fails its own check, and the loop goes on.
    ASSERT_TRUE(s) << c.text << ": " << error;
    EXPECT_TRUE(c.holds(*s)) << c.text;
  }
}

TEST(MachineSettingsTest, WrongPairGivesOneLineNamingTheKey) {
  struct Case {
    const char* text;
    // Mostly the key as it was written. The Video row shows that key names are case-sensitive and
    // that the message is about the faulty pair, not the good one before it. The last row has an
    // unclosed quote, so there the message must speak of the quote instead.
    const char* key;  // what the message must name
  };
  // Numbers must fill the whole value, so 30ms, 16M and the place 40,10x are refused rather than
  // cut short. An empty item counts as wrong too, as in 378 with a comma after it. The port 10000
  // is hexadecimal, one more than 16 bits can hold.
  const Case cases[] = {
      {"audio=alsa", "audio"},
      {"audio=wav:", "audio"},
      {"rate=7999", "rate"},
      {"latency=9", "latency"},
      {"latency=501", "latency"},
      {"latency=30ms", "latency"},
      {"rate=192001", "rate"},
      {"rate=fast", "rate"},
      {"rate=", "rate"},
      {"clock=slow", "clock"},
      {"graphics=x11", "graphics"},
      {"graphics=terminal:", "graphics"},
      {"graphics=window:sixel", "graphics"},
      {"lpt=378,278,3BC,2BC,278", "lpt"},
      {"lpt=0", "lpt"},
      {"lpt=10000", "lpt"},
      {"lpt=378,", "lpt"},
      {"lpt=LPT1", "lpt"},
      {"dac=G00", "dac"},
      {"blaster=220,240", "blaster"},
      {"blaster=", "blaster"},
      {"video=mda", "video"},
      {"mouse=on", "mouse"},
      {"convert=on", "convert"},
      {"memory=1023", "memory"},
      {"memory=2000000000", "memory"},
      {"memory=16M", "memory"},
      {"drive.a=", "drive.a"},
      {"keys=1.5", "keys"},
      {"keys=x:Esc", "keys"},
      {"keys=1:Nope", "keys"},
      {"keys=-1:Esc", "keys"},
      {"keys=1:Esc,2", "keys"},
      {"keys=1:a,2:Click1@40", "keys"},  // the last item's place lacks its row: an error, not a search from the start
      {"keys=1:Click4", "keys"},
      {"keys=1:Click1@0,5", "keys"},
      {"keys=1:Click1@81,5", "keys"},
      {"keys=1:Click1@40", "keys"},
      {"keys=1:Press1@40,10x", "keys"},
      {"screen=", "screen"},
      {"snapshot=", "snapshot"},
      {"idle=999", "idle"},
      {"colour=red", "colour"},
      {"clock", "clock"},
      {"rate=8000 Video=vga", "Video"},
      {"snapshot=\"/tmp/a b.txt", "quote"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(pc::ParseMachineSettings(c.text, error)) << c.text;
    EXPECT_NE(error.find(c.key), std::string::npos) << c.text << " -> " << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    // The message must be more than ten characters longer than the key, so naming the key alone is
    // not enough: for rate it needs at least 15 characters.
    EXPECT_GT(error.size(), std::string(c.key).size() + 10) << "says what is wrong: " << error;
  }
}

// The fault texts come from each key's row: its word list or its range with the unit.
TEST(MachineSettingsTest, FaultTextsSayWhatTheKeyExpects) {
  // These texts are compared whole, so a new word in a key's list or a changed limit has to be
  // repeated here. A wrong value is quoted with its key as written, followed by what was expected;
  // an unknown key is quoted alone, without its value.
  const std::pair<const char*, const char*> cases[] = {
      {"clock=slow", "VOXTANE_MACHINE: clock=slow: expected real or fast"},
      {"video=mda", "VOXTANE_MACHINE: video=mda: expected vga, ega, cga, herc or none"},
      {"rate=7999", "VOXTANE_MACHINE: rate=7999: expected 8000 to 192000 frames per second"},
      {"memory=16M", "VOXTANE_MACHINE: memory=16M: expected 1024 to 1073741824 bytes"},
      {"drive.b=", "VOXTANE_MACHINE: drive.b=: expected a folder"},
      {"audio=alsa", "VOXTANE_MACHINE: audio=alsa: expected auto, pulse, sdl, null or wav:PATH"},
      {"colour=red", "VOXTANE_MACHINE: unknown key 'colour'"},
  };
  // A fresh error string for each row keeps a message from an earlier row from passing for this
  // one.
  for (const auto& [text, message] : cases) {
    std::string error;
    EXPECT_FALSE(pc::ParseMachineSettings(text, error)) << text;
    EXPECT_EQ(error, message);
  }
}

// Two lookups must agree on each name: the parser has to accept it in a keys list, and
// KeyStrokeForName has to find a keystroke for it. A name added to one of them belongs in the
// other as well.
TEST(MachineSettingsTest, EveryKeyNameTheSettingAcceptsCanBeTyped) {
  const char* names[] = {"Esc",  "Enter", "Space", "Tab",  "Backspace", "Up",  "Down", "Left", "Right",
                         "Home", "End",   "PgUp",  "PgDn", "Ins",       "Del", "F1",   "F5",   "F10",
                         "a",    "Z",     "7",     "?",    "+",         ":",   "/"};
  for (const char* name : names) {
    std::string error;
    // For the colon key the text becomes keys=1:: so only the first colon may end the time, and
    // the second is the key's name.
    EXPECT_TRUE(pc::ParseMachineSettings(std::string("keys=1:") + name, error)) << name << ": " << error;
    EXPECT_TRUE(pc::KeyStrokeForName(name).has_value()) << name;
  }
}

}  // namespace
