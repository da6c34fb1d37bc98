#include "platform/machine/scan_codes.h"

#include <array>
#include <cstddef>

namespace pc {
namespace {

constexpr std::uint16_t kNoKey = 0xFFFF;  // no real key word has scan code FFh

enum class KeyKind : std::uint8_t {
  kNone,    // no key word at all
  kPlain,   // Shift picks the second word
  kLetter,  // Caps Lock inverts Shift
  kKeypad,  // Num Lock inverts Shift (cursor word or digit)
};

// The key words of one key in each shift state, with the scan code in the high byte and the
// character in the low one. kNoKey marks a state that gives nothing.
struct KeyWords {
  KeyKind kind = KeyKind::kNone;
  std::uint16_t normal = kNoKey;
  std::uint16_t shifted = kNoKey;
  std::uint16_t ctrl = kNoKey;
  std::uint16_t alt = kNoKey;
};

// The typing keys of the US layout, row by row: the scan code of the row's first key and the
// characters of its keys without and with Shift.
struct LayoutRow {
  std::uint8_t first_scan;
  std::string_view normal;
  std::string_view shifted;
};
// Each key's scan code is the row's first one plus its position in the string, so a row must cover
// consecutive scan codes, and its two strings must be equally long.
constexpr std::array<LayoutRow, 4> kLayoutRows = {{
    {kScan1, "1234567890-=", "!@#$%^&*()_+"},
    {kScanQ, "qwertyuiop[]", "QWERTYUIOP{}"},
    {kScanA, "asdfghjkl;'`", "ASDFGHJKL:\"~"},
    {kScanBackslash, "\\zxcvbnm,./", "|ZXCVBNM<>?"},
}};

// The table is indexed directly by scan code, with F12 as its last entry. Translate has to reject
// higher codes before it looks anything up.
constexpr std::size_t kKeyTableSize = kScanF12 + 1;

constexpr std::uint16_t Word(int scan, int character) {
  return BiosKeyWord(static_cast<std::uint8_t>(scan), static_cast<std::uint8_t>(character));
}

// The control code Ctrl gives on a non-letter typing key, or -1.
constexpr int ControlCodeOf(char c) {
  switch (c) {
    case '2':
      return 0x00;
    case '6':
      return 0x1E;
    case '-':
      return 0x1F;
    case '[':
      return 0x1B;
    case '\\':
      return 0x1C;
    case ']':
      return 0x1D;
    default:
      return -1;
  }
}

// Runs at compile time to fill kKeyTable. Keys that no call to set reaches keep KeyKind::kNone,
// which Translate takes as no key word.
constexpr std::array<KeyWords, kKeyTableSize> BuildKeyTable() {
  std::array<KeyWords, kKeyTableSize> table{};
  auto set =
      [&table](
          int scan, KeyKind kind, std::uint16_t normal, std::uint16_t shifted, std::uint16_t ctrl, std::uint16_t alt) {
        table[static_cast<std::size_t>(scan)] = KeyWords{kind, normal, shifted, ctrl, alt};
      };
  for (const LayoutRow& row : kLayoutRows) {
    for (std::size_t i = 0; i < row.normal.size(); ++i) {
      const int scan = row.first_scan + static_cast<int>(i);
      const char c = row.normal[i];
      const char s = row.shifted[i];
      // Ctrl with a letter gives the letter's place in the alphabet, so c gives 03h. Alt gives the
      // scan code with character 0.
      if (c >= 'a' && c <= 'z') {
        set(scan, KeyKind::kLetter, Word(scan, c), Word(scan, s), Word(scan, c - 'a' + 1), Word(scan, 0));
        continue;
      }
      // A result of -1 means that Ctrl gives no word on this key. Code 0 is a real result, from
      // Ctrl+2, so the test has to be for a negative number.
      const int control = ControlCodeOf(c);
      const std::uint16_t ctrl = control < 0 ? kNoKey : Word(scan, control);
      // Alt with the top row's keys reports scan codes 78h..83h instead of its own.
      const std::uint16_t alt = row.first_scan == kScan1 ? Word(scan + 0x76, 0) : Word(scan, 0);
      set(scan, KeyKind::kPlain, Word(scan, c), Word(scan, s), ctrl, alt);
    }
  }
  set(kScanEsc, KeyKind::kPlain, 0x011B, 0x011B, 0x011B, 0x0100);
  set(kScanBackspace, KeyKind::kPlain, 0x0E08, 0x0E08, 0x0E7F, 0x0E00);
  set(kScanTab, KeyKind::kPlain, 0x0F09, 0x0F00, 0x9400, 0xA500);
  set(kScanEnter, KeyKind::kPlain, 0x1C0D, 0x1C0D, 0x1C0A, 0x1C00);
  set(kScanSpace, KeyKind::kPlain, 0x3920, 0x3920, 0x3920, 0x3920);
  set(kScanKeypadStar, KeyKind::kPlain, 0x372A, 0x372A, 0x9600, 0x3700);
  set(kScanKeypadMinus, KeyKind::kPlain, 0x4A2D, 0x4A2D, 0x8E00, 0x4A00);
  set(kScanKeypadPlus, KeyKind::kPlain, 0x4E2B, 0x4E2B, 0x9000, 0x4E00);
  // Shift, Ctrl and Alt each move the ten keys to a scan code range of their own. F3, with n = 2,
  // gives 5600h with Shift, 6000h with Ctrl and 6A00h with Alt.
  for (int n = 0; n < 10; ++n) {
    const int scan = kScanF1 + n;
    set(scan, KeyKind::kPlain, Word(scan, 0), Word(0x54 + n, 0), Word(0x5E + n, 0), Word(0x68 + n, 0));
  }
  set(kScanF11, KeyKind::kPlain, 0x8500, 0x8700, 0x8900, 0x8B00);
  set(kScanF12, KeyKind::kPlain, 0x8600, 0x8800, 0x8A00, 0x8C00);
  // Keypad: the cursor word, with Shift or Num Lock the digit. Alt with a keypad digit builds a
  // character code on a real BIOS; that is not modelled, so it gives nothing.
  struct KeypadKey {
    std::uint8_t scan;
    char digit;
    std::uint16_t ctrl;
  };
  constexpr std::array<KeypadKey, 11> kKeypad = {{
      {kScanHome, '7', 0x7700},
      {kScanUp, '8', 0x8D00},
      {kScanPgUp, '9', 0x8400},
      {kScanLeft, '4', 0x7300},
      {kScanKeypad5, '5', 0x8F00},
      {kScanRight, '6', 0x7400},
      {kScanEnd, '1', 0x7500},
      {kScanDown, '2', 0x9100},
      {kScanPgDn, '3', 0x7600},
      {kScanIns, '0', 0x9200},
      {kScanDel, '.', 0x9300},
  }};
  // The digit goes in as the shifted word, so Translate's rule that Num Lock inverts Shift yields
  // digits with the lock on and cursor words with Shift added.
  for (const KeypadKey& key : kKeypad) {
    // Keypad 5 has no cursor function.
    const std::uint16_t cursor = key.scan == kScanKeypad5 ? kNoKey : Word(key.scan, 0);
    set(key.scan, KeyKind::kKeypad, cursor, Word(key.scan, key.digit), key.ctrl, kNoKey);
  }
  return table;
}

constexpr std::array<KeyWords, kKeyTableSize> kKeyTable = BuildKeyTable();

// The grey cursor block of a 101-key board (behind E0h): cursor words whatever Shift and Num
// Lock say; Alt gives its own words, 50h above the scan code.
constexpr bool IsGreyCursorKey(std::uint8_t scan) {
  switch (scan) {
    case kScanHome:
    case kScanUp:
    case kScanPgUp:
    case kScanLeft:
    case kScanRight:
    case kScanEnd:
    case kScanDown:
    case kScanPgDn:
    case kScanIns:
    case kScanDel:
      return true;
    default:
      return false;
  }
}

// A key held down repeats its press code. The state flips only on the first press, and held blocks
// further flips until the release arrives.
void ToggleOnPress(bool& state, bool& held, bool pressed) {
  if (pressed && !held) state = !state;
  held = pressed;
}

constexpr KeyStroke Plain(std::uint8_t scan) { return KeyStroke{scan, false, false, false, false}; }
constexpr KeyStroke Grey(std::uint8_t scan) { return KeyStroke{scan, false, false, false, true}; }

// Handles only A to Z, so the result does not depend on the locale.
char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Removes the prefix from name when it matches, ignoring case. When it returns false, name is left
// as it was.
bool StripPrefix(std::string_view& name, std::string_view prefix) {
  // The prefix needs something behind it: "Shift+" alone is no key, "Ctrl++" is Ctrl with +.
  if (name.size() <= prefix.size() || !EqualsIgnoringCase(name.substr(0, prefix.size()), prefix)) return false;
  name.remove_prefix(prefix.size());
  return true;
}

// Looks the name up in the table first, then tries it as F1 to F12. The cursor names give the grey
// keys, whose words do not depend on Num Lock.
std::optional<KeyStroke> NamedKey(std::string_view name) {
  struct Named {
    std::string_view name;
    KeyStroke stroke;
  };
  static constexpr std::array<Named, 24> kNames = {{
      {"Esc", Plain(kScanEsc)},      {"Escape", Plain(kScanEsc)},  {"Enter", Plain(kScanEnter)},
      {"Return", Plain(kScanEnter)}, {"Tab", Plain(kScanTab)},     {"Backspace", Plain(kScanBackspace)},
      {"BS", Plain(kScanBackspace)}, {"Space", Plain(kScanSpace)}, {"Up", Grey(kScanUp)},
      {"Down", Grey(kScanDown)},     {"Left", Grey(kScanLeft)},    {"Right", Grey(kScanRight)},
      {"Home", Grey(kScanHome)},     {"End", Grey(kScanEnd)},      {"PgUp", Grey(kScanPgUp)},
      {"PageUp", Grey(kScanPgUp)},   {"PgDn", Grey(kScanPgDn)},    {"PageDown", Grey(kScanPgDn)},
      {"PPage", Grey(kScanPgUp)},    {"NPage", Grey(kScanPgDn)},   {"Ins", Grey(kScanIns)},
      {"Insert", Grey(kScanIns)},    {"Del", Grey(kScanDel)},      {"Delete", Grey(kScanDel)},
  }};
  for (const Named& entry : kNames) {
    if (EqualsIgnoringCase(name, entry.name)) return entry.stroke;
  }
  if (name.size() >= 2 && name.size() <= 3 && LowerAscii(name[0]) == 'f') {
    int number = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // At most two digits get here. The leading zero test turns away F01, and the range test F0 and
    // F13.
    if (number >= 1 && number <= 12 && name[1] != '0') return Plain(FunctionKeyScan(number));
  }
  return std::nullopt;
}

}  // namespace

// Finds the key and modifiers that type an ASCII character. Keys with a control code of their own
// come first, so 0Dh is Enter rather than Ctrl+M and 08h is Backspace rather than Ctrl+H.
std::optional<KeyStroke> KeyStrokeForCharacter(char c) {
  const auto code = static_cast<unsigned char>(c);
  switch (code) {
    case 0x08:
      return Plain(kScanBackspace);
    case 0x09:
      return Plain(kScanTab);
    case 0x0D:
      return Plain(kScanEnter);
    case 0x1B:
      return Plain(kScanEsc);
    case 0x20:
      return Plain(kScanSpace);
    case 0x7F:
      // Ctrl+Backspace, matching the 0E7Fh word in the key table.
      return KeyStroke{kScanBackspace, false, true, false, false};
    default:
      break;
  }
  if (code > 0x7F) return std::nullopt;
  if (code < 0x20) {
    char key = 0;
    // What is left of 1 to 26 becomes Ctrl with a letter: 0Ah gives key j. The codes in the switch
    // below reverse ControlCodeOf.
    if (code >= 1 && code <= 26) {
      key = static_cast<char>('a' + code - 1);
    } else {
      switch (code) {
        case 0x00:
          key = '2';
          break;
        case 0x1C:
          key = '\\';
          break;
        case 0x1D:
          key = ']';
          break;
        case 0x1E:
          key = '6';
          break;
        case 0x1F:
          key = '-';
          break;
        default:
          return std::nullopt;
      }
    }
    // key is now a printable character, so this call goes to the row search and recurses no
    // further.
    std::optional<KeyStroke> stroke = KeyStrokeForCharacter(key);
    if (stroke) stroke->ctrl = true;
    return stroke;
  }
  for (const LayoutRow& row : kLayoutRows) {
    for (std::size_t i = 0; i < row.normal.size(); ++i) {
      const auto scan = static_cast<std::uint8_t>(row.first_scan + i);
      if (row.normal[i] == c) return KeyStroke{scan, false, false, false, false};
      if (row.shifted[i] == c) return KeyStroke{scan, true, false, false, false};
    }
  }
  return std::nullopt;
}

// Reads names such as "Ctrl+Shift+F5" or a single character, and returns nothing when the rest
// after the modifiers is no known key.
std::optional<KeyStroke> KeyStrokeForName(std::string_view name) {
  bool shift = false;
  bool ctrl = false;
  bool alt = false;
  // Passes repeat until one strips nothing, which allows the modifiers in any order.
  // "Alt+Shift+F3" loses Alt+ in the first pass and Shift+ in the second, and the third ends the
  // loop.
  for (bool stripped = true; stripped;) {
    stripped = false;
    if (StripPrefix(name, "Shift+")) shift = stripped = true;
    if (StripPrefix(name, "Ctrl+")) ctrl = stripped = true;
    if (StripPrefix(name, "Alt+")) alt = stripped = true;
  }
  std::optional<KeyStroke> stroke;
  if (name.size() == 1 && name[0] >= 0x20 && name[0] < 0x7F) {
    stroke = KeyStrokeForCharacter(name[0]);
  } else {
    stroke = NamedKey(name);
  }
  if (!stroke) return std::nullopt;
  // The modifiers are combined, not overwritten, because the character may need Shift itself:
  // "Ctrl+A" gives Ctrl and Shift, "Ctrl+a" only Ctrl.
  stroke->shift = stroke->shift || shift;
  stroke->ctrl = stroke->ctrl || ctrl;
  stroke->alt = stroke->alt || alt;
  return stroke;
}

// Modifiers go down before the key and come up after it in reverse order, so they are in force
// when the key's press is translated and none stays held afterwards.
std::vector<std::uint8_t> ScanCodesForKeyStroke(const KeyStroke& stroke) {
  std::vector<std::uint8_t> codes;
  codes.reserve(12);
  if (stroke.ctrl) codes.push_back(kScanCtrl);
  if (stroke.alt) codes.push_back(kScanAlt);
  if (stroke.shift) codes.push_back(kScanLeftShift);
  if (stroke.extended) codes.push_back(kScanExtendedPrefix);
  codes.push_back(stroke.scan);
  // The release needs a prefix of its own, since Translate applies a prefix to one code only.
  if (stroke.extended) codes.push_back(kScanExtendedPrefix);
  codes.push_back(BreakCode(stroke.scan));
  if (stroke.shift) codes.push_back(BreakCode(kScanLeftShift));
  if (stroke.alt) codes.push_back(BreakCode(kScanAlt));
  if (stroke.ctrl) codes.push_back(BreakCode(kScanCtrl));
  return codes;
}

std::uint8_t BiosKeyTranslator::ShiftFlags() const {
  // The bits follow the BIOS keyboard flag byte: left Shift held with Num Lock on gives 22h.
  return static_cast<std::uint8_t>((right_shift_ ? 0x01 : 0) | (left_shift_ ? 0x02 : 0) | (CtrlDown() ? 0x04 : 0) |
                                   (AltDown() ? 0x08 : 0) | (scroll_lock_ ? 0x10 : 0) | (num_lock_ ? 0x20 : 0) |
                                   (caps_lock_ ? 0x40 : 0) | (insert_ ? 0x80 : 0));
}

namespace {

// The key words of a key's make code: the table's, or for an extended code (behind E0h) the
// grey cursor block's, keypad /'s and keypad Enter's; nothing for a code that gives no key.
std::optional<KeyWords> KeyWordsOf(std::uint8_t scan, bool extended) {
  if (scan >= kKeyTableSize) return std::nullopt;
  KeyWords words = kKeyTable[scan];
  if (extended) {
    if (IsGreyCursorKey(scan)) {
      words = KeyWords{KeyKind::kPlain, Word(scan, 0), Word(scan, 0), words.ctrl, Word(scan + 0x50, 0)};
    } else if (scan == kScanSlash) {  // keypad /
      words = KeyWords{KeyKind::kPlain, 0x352F, 0x352F, 0x9500, 0xA400};
    } else if (scan != kScanEnter) {  // keypad Enter is Enter; Print Screen, extra keys: none
      return std::nullopt;
    }
  }
  if (words.kind == KeyKind::kNone) return std::nullopt;
  return words;
}

// The word of the key in the shift state: the BIOS looks at Alt first, then Ctrl, then Shift
// and the lock keys (Caps Lock for letters, Num Lock for the keypad).
std::uint16_t WordInShiftState(const KeyWords& words, const BiosKeyTranslator& state) {
  if (state.AltDown()) return words.alt;
  if (state.CtrlDown()) return words.ctrl;
  bool shifted = state.ShiftDown();
  if (words.kind == KeyKind::kLetter && state.CapsLock()) shifted = !shifted;
  if (words.kind == KeyKind::kKeypad && state.NumLock()) shifted = !shifted;
  return shifted ? words.shifted : words.normal;
}

}  // namespace

std::optional<std::uint16_t> BiosKeyTranslator::Translate(std::uint8_t scan_code) {
  if (TakePrefix(scan_code)) return std::nullopt;
  const bool extended = extended_pending_;
  extended_pending_ = false;
  const bool pressed = (scan_code & kScanBreakBit) == 0;
  const auto scan = static_cast<std::uint8_t>(scan_code & ~kScanBreakBit);
  std::optional<std::uint16_t> ctrl_break;
  if (FollowShiftOrLockKey(scan, extended, pressed, ctrl_break)) return ctrl_break;

  if (scan == kScanIns && !pressed) insert_held_ = false;
  if (!pressed) return std::nullopt;
  const std::optional<KeyWords> words = KeyWordsOf(scan, extended);
  if (!words) return std::nullopt;
  const std::uint16_t word = WordInShiftState(*words, *this);
  if (scan == kScanIns) {
    if (word == Word(kScanIns, 0) && !insert_held_) insert_ = !insert_;
    insert_held_ = true;
  }
  if (word == kNoKey) return std::nullopt;
  return word;
}

bool BiosKeyTranslator::TakePrefix(std::uint8_t scan_code) {
  if (pause_bytes_left_ > 0) {
    --pause_bytes_left_;
    return true;
  }
  if (scan_code == kScanExtendedPrefix) {
    extended_pending_ = true;
    return true;
  }
  if (scan_code == kScanPausePrefix) {
    extended_pending_ = false;
    pause_bytes_left_ = 2;
    return true;
  }
  return false;
}

bool BiosKeyTranslator::FollowShiftOrLockKey(std::uint8_t scan,
                                             bool extended,
                                             bool pressed,
                                             std::optional<std::uint16_t>& ctrl_break) {
  switch (scan) {
    // E0 2A and E0 36 are the "fake shifts" a 101-key board sends around grey keys.
    case kScanLeftShift:
      if (!extended) left_shift_ = pressed;
      return true;
    case kScanRightShift:
      if (!extended) right_shift_ = pressed;
      return true;
    case kScanCtrl:
      (extended ? right_ctrl_ : left_ctrl_) = pressed;
      return true;
    case kScanAlt:
      (extended ? right_alt_ : left_alt_) = pressed;
      return true;
    case kScanCapsLock:
      ToggleOnPress(caps_lock_, caps_held_, pressed);
      return true;
    case kScanNumLock:
      if (!extended) ToggleOnPress(num_lock_, num_held_, pressed);
      return true;
    case kScanScrollLock:
      // Ctrl+Break: E0 46 on a 101-key board, Ctrl+Scroll Lock on the older one.
      if (extended || CtrlDown()) {
        if (pressed) ctrl_break = std::uint16_t{0x0000};
        return true;
      }
      ToggleOnPress(scroll_lock_, scroll_held_, pressed);
      return true;
    default:
      return false;
  }
}

}  // namespace pc
