#pragma once
// The PC keyboard's scan code set 1 (what the keyboard controller delivers at port 60h) and the
// BIOS translation of those codes into key words (high byte scan code, low byte character).
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace pc {

// Where a host's input types scan codes: the keyboard controller. An interface, so that the
// media module (a window's keys) reaches the machine's keyboard through a virtual call and needs
// none of the program's own symbols.
class ScanCodeInput {
 public:
  // The scan codes reach port 60h one at a time, each with an IRQ 1. Foreground only.
  virtual void Type(std::span<const std::uint8_t> scan_codes) = 0;

 protected:
  ~ScanCodeInput() = default;
};

// Make codes of set 1. A release sends the make code with bit 7 set; a 101-key board sends the
// grey cursor block (and right Ctrl/Alt, keypad Enter and /) behind an E0h prefix.
inline constexpr std::uint8_t kScanEsc = 0x01;
inline constexpr std::uint8_t kScan1 = 0x02;
inline constexpr std::uint8_t kScan2 = 0x03;
inline constexpr std::uint8_t kScan3 = 0x04;
inline constexpr std::uint8_t kScan4 = 0x05;
inline constexpr std::uint8_t kScan5 = 0x06;
inline constexpr std::uint8_t kScan6 = 0x07;
inline constexpr std::uint8_t kScan7 = 0x08;
inline constexpr std::uint8_t kScan8 = 0x09;
inline constexpr std::uint8_t kScan9 = 0x0A;
inline constexpr std::uint8_t kScan0 = 0x0B;
inline constexpr std::uint8_t kScanMinus = 0x0C;
inline constexpr std::uint8_t kScanEquals = 0x0D;
inline constexpr std::uint8_t kScanBackspace = 0x0E;
inline constexpr std::uint8_t kScanTab = 0x0F;
inline constexpr std::uint8_t kScanQ = 0x10;
inline constexpr std::uint8_t kScanW = 0x11;
inline constexpr std::uint8_t kScanE = 0x12;
inline constexpr std::uint8_t kScanR = 0x13;
inline constexpr std::uint8_t kScanT = 0x14;
inline constexpr std::uint8_t kScanY = 0x15;
inline constexpr std::uint8_t kScanU = 0x16;
inline constexpr std::uint8_t kScanI = 0x17;
inline constexpr std::uint8_t kScanO = 0x18;
inline constexpr std::uint8_t kScanP = 0x19;
inline constexpr std::uint8_t kScanLeftBracket = 0x1A;
inline constexpr std::uint8_t kScanRightBracket = 0x1B;
inline constexpr std::uint8_t kScanEnter = 0x1C;
inline constexpr std::uint8_t kScanCtrl = 0x1D;  // left Ctrl; E0 1D is right Ctrl
inline constexpr std::uint8_t kScanA = 0x1E;
inline constexpr std::uint8_t kScanS = 0x1F;
inline constexpr std::uint8_t kScanD = 0x20;
inline constexpr std::uint8_t kScanF = 0x21;
inline constexpr std::uint8_t kScanG = 0x22;
inline constexpr std::uint8_t kScanH = 0x23;
inline constexpr std::uint8_t kScanJ = 0x24;
inline constexpr std::uint8_t kScanK = 0x25;
inline constexpr std::uint8_t kScanL = 0x26;
inline constexpr std::uint8_t kScanSemicolon = 0x27;
inline constexpr std::uint8_t kScanQuote = 0x28;
inline constexpr std::uint8_t kScanBackquote = 0x29;
inline constexpr std::uint8_t kScanLeftShift = 0x2A;
inline constexpr std::uint8_t kScanBackslash = 0x2B;
inline constexpr std::uint8_t kScanZ = 0x2C;
inline constexpr std::uint8_t kScanX = 0x2D;
inline constexpr std::uint8_t kScanC = 0x2E;
inline constexpr std::uint8_t kScanV = 0x2F;
inline constexpr std::uint8_t kScanB = 0x30;
inline constexpr std::uint8_t kScanN = 0x31;
inline constexpr std::uint8_t kScanM = 0x32;
inline constexpr std::uint8_t kScanComma = 0x33;
inline constexpr std::uint8_t kScanPeriod = 0x34;
inline constexpr std::uint8_t kScanSlash = 0x35;  // E0 35 is the keypad's /
inline constexpr std::uint8_t kScanRightShift = 0x36;
inline constexpr std::uint8_t kScanKeypadStar = 0x37;  // E0 37 is Print Screen
inline constexpr std::uint8_t kScanAlt = 0x38;         // left Alt; E0 38 is right Alt
inline constexpr std::uint8_t kScanSpace = 0x39;
inline constexpr std::uint8_t kScanCapsLock = 0x3A;
inline constexpr std::uint8_t kScanF1 = 0x3B;
inline constexpr std::uint8_t kScanF2 = 0x3C;
inline constexpr std::uint8_t kScanF3 = 0x3D;
inline constexpr std::uint8_t kScanF4 = 0x3E;
inline constexpr std::uint8_t kScanF5 = 0x3F;
inline constexpr std::uint8_t kScanF6 = 0x40;
inline constexpr std::uint8_t kScanF7 = 0x41;
inline constexpr std::uint8_t kScanF8 = 0x42;
inline constexpr std::uint8_t kScanF9 = 0x43;
inline constexpr std::uint8_t kScanF10 = 0x44;
inline constexpr std::uint8_t kScanNumLock = 0x45;
inline constexpr std::uint8_t kScanScrollLock = 0x46;  // E0 46 is Ctrl+Break
// The keypad: without the E0h prefix these are the keypad keys, with it the grey block.
inline constexpr std::uint8_t kScanHome = 0x47;
inline constexpr std::uint8_t kScanUp = 0x48;
inline constexpr std::uint8_t kScanPgUp = 0x49;
inline constexpr std::uint8_t kScanKeypadMinus = 0x4A;
inline constexpr std::uint8_t kScanLeft = 0x4B;
inline constexpr std::uint8_t kScanKeypad5 = 0x4C;
inline constexpr std::uint8_t kScanRight = 0x4D;
inline constexpr std::uint8_t kScanKeypadPlus = 0x4E;
inline constexpr std::uint8_t kScanEnd = 0x4F;
inline constexpr std::uint8_t kScanDown = 0x50;
inline constexpr std::uint8_t kScanPgDn = 0x51;
inline constexpr std::uint8_t kScanIns = 0x52;
inline constexpr std::uint8_t kScanDel = 0x53;
inline constexpr std::uint8_t kScanF11 = 0x57;
inline constexpr std::uint8_t kScanF12 = 0x58;

inline constexpr std::uint8_t kScanBreakBit = 0x80;
inline constexpr std::uint8_t kScanExtendedPrefix = 0xE0;
inline constexpr std::uint8_t kScanPausePrefix = 0xE1;  // E1 1D 45 E1 9D C5: the Pause key

constexpr std::uint8_t BreakCode(std::uint8_t make) { return make | kScanBreakBit; }
// F1..F10 are consecutive; F11 and F12 came later and sit elsewhere.
constexpr std::uint8_t FunctionKeyScan(int number) {
  return number <= 10 ? static_cast<std::uint8_t>(kScanF1 + number - 1)
                      : static_cast<std::uint8_t>(kScanF11 + number - 11);
}
constexpr std::uint16_t BiosKeyWord(std::uint8_t scan, std::uint8_t character) {
  return static_cast<std::uint16_t>(scan << 8 | character);
}

// One key press with the modifiers held around it. `extended` sends the E0h prefix (the grey
// keys of a 101-key board).
struct KeyStroke {
  std::uint8_t scan;
  bool shift;
  bool ctrl;
  bool alt;
  bool extended;
  bool operator==(const KeyStroke&) const = default;
};

// The key and modifiers that type the ASCII character `c` on a US layout: printable characters
// with Shift where needed, 8 Backspace, 9 Tab, 13 Enter, 27 Esc, the other control codes as
// Ctrl with a key (1..26 Ctrl+letter, 0 Ctrl+2, 28 Ctrl+\, 29 Ctrl+], 30 Ctrl+6, 31 Ctrl+-),
// 127 Ctrl+Backspace. Nothing for codes above 127.
std::optional<KeyStroke> KeyStrokeForCharacter(char c);

// A key by name, as a person writes it in a list of keys to type: "Esc", "Enter", "Tab",
// "Backspace", "Space", "Up", "Down", "Left", "Right", "Home", "End", "PgUp", "PgDn", "Ins",
// "Del", "F1".."F12" (any case, a few common spellings), or a single printable character (a
// blank too); each may be preceded by "Shift+", "Ctrl+" and "Alt+". Nothing for an unknown name.
std::optional<KeyStroke> KeyStrokeForName(std::string_view name);

// The full set-1 sequence that the keyboard sends for the stroke: modifier makes, the key's make
// and break (each behind E0h when extended), modifier breaks in reverse order.
std::vector<std::uint8_t> ScanCodesForKeyStroke(const KeyStroke& stroke);

// The BIOS keyboard handler's translation: follows the shift state over a stream of set-1 codes
// and turns each make code of a key into the key word the handler puts into its buffer (the
// word INT 16h function 00h returns). Grey and keypad cursor keys and F-keys have character
// code 0; Ctrl+letter gives the control code; Alt+key gives character 0.
// Not modelled: Alt with keypad digits (typing a character by its code), Ctrl+Alt+Del, Pause,
// Print Screen and SysRq; they give no key word.
class BiosKeyTranslator {
 public:
  // The key word for a make code that produces a key; nothing for prefixes, modifiers, lock
  // keys and releases. Ctrl+Break gives 0000h, as the BIOS stores it.
  std::optional<std::uint16_t> Translate(std::uint8_t scan_code);

  bool ShiftDown() const { return left_shift_ || right_shift_; }
  bool CtrlDown() const { return left_ctrl_ || right_ctrl_; }
  bool AltDown() const { return left_alt_ || right_alt_; }
  bool CapsLock() const { return caps_lock_; }
  bool NumLock() const { return num_lock_; }
  // The shift flags byte at 0040:0017: bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt, 4 Scroll
  // Lock, 5 Num Lock, 6 Caps Lock, 7 Insert.
  std::uint8_t ShiftFlags() const;

 private:
  // Translate's steps: a prefix byte (E0h, E1h and the Pause bytes after it) only changes what
  // the next byte means; a shift or lock key only changes the state (Ctrl+Break, in
  // `ctrl_break`, is the one that gives a key). Each is true when it took the byte.
  bool TakePrefix(std::uint8_t scan_code);
  bool FollowShiftOrLockKey(std::uint8_t scan, bool extended, bool pressed, std::optional<std::uint16_t>& ctrl_break);

  bool extended_pending_ = false;
  int pause_bytes_left_ = 0;  // the bytes that follow an E1h prefix
  bool left_shift_ = false;
  bool right_shift_ = false;
  bool left_ctrl_ = false;
  bool right_ctrl_ = false;
  bool left_alt_ = false;
  bool right_alt_ = false;
  bool caps_lock_ = false;
  bool num_lock_ = false;
  bool scroll_lock_ = false;
  bool insert_ = false;
  // A held key repeats its make code; the lock keys toggle once per press.
  bool caps_held_ = false;
  bool num_held_ = false;
  bool scroll_held_ = false;
  bool insert_held_ = false;
};

}  // namespace pc
