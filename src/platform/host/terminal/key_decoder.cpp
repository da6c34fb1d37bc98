#include "platform/host/terminal/key_decoder.h"

#include <algorithm>
#include <optional>
#include <utility>

namespace host {
namespace {

constexpr std::uint8_t kEsc = 0x1B;
constexpr std::uint8_t kC1Csi = 0x9B;  // 8-bit forms of ESC [ and ESC O
constexpr std::uint8_t kC1Ss3 = 0x8F;

constexpr pc::KeyStroke Plain(std::uint8_t scan) { return pc::KeyStroke{scan, false, false, false, false}; }
constexpr pc::KeyStroke Grey(std::uint8_t scan) { return pc::KeyStroke{scan, false, false, false, true}; }
constexpr pc::KeyStroke Shifted(pc::KeyStroke stroke) {
  stroke.shift = true;
  return stroke;
}
constexpr pc::KeyStroke WithCtrl(pc::KeyStroke stroke) {
  stroke.ctrl = true;
  return stroke;
}

// Terminal modifier parameters are 1 + a bit mask: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta.
constexpr int kModShift = 2;
constexpr int kModCtrl = 5;
constexpr int kModCtrlShift = 6;

// The key of one byte typed on its own.
std::optional<pc::KeyStroke> StrokeForByte(std::uint8_t byte) {
  switch (byte) {
    case '\r':
    case '\n':
      return Plain(pc::kScanEnter);
    case 0x7F:  // what most terminals send for Backspace
      return Plain(pc::kScanBackspace);
    default:
      return pc::KeyStrokeForCharacter(static_cast<char>(byte));
  }
}

// The keys that a letter after CSI or SS3 names (cursor keys, Home, End, F1..F4).
std::optional<pc::KeyStroke> StrokeForFinalLetter(std::uint8_t final_byte) {
  switch (final_byte) {
    case 'A':
      return Grey(pc::kScanUp);
    case 'B':
      return Grey(pc::kScanDown);
    case 'C':
      return Grey(pc::kScanRight);
    case 'D':
      return Grey(pc::kScanLeft);
    case 'H':
      return Grey(pc::kScanHome);
    case 'F':
      return Grey(pc::kScanEnd);
    case 'P':
      return Plain(pc::kScanF1);
    case 'Q':
      return Plain(pc::kScanF2);
    case 'R':
      return Plain(pc::kScanF3);
    case 'S':
      return Plain(pc::kScanF4);
    default:
      return std::nullopt;
  }
}

// rxvt's lower-case cursor letters: a..d are Up, Down, Right, Left.
std::optional<pc::KeyStroke> StrokeForRxvtArrow(std::uint8_t final_byte) {
  if (final_byte < 'a' || final_byte > 'd') return std::nullopt;
  return StrokeForFinalLetter(static_cast<std::uint8_t>(final_byte - 'a' + 'A'));
}

// The VT220 key numbers of CSI n ~ (and rxvt's n ^, n $, n @).
std::optional<pc::KeyStroke> StrokeForKeyNumber(int number) {
  switch (number) {
    case 1:
    case 7:
      return Grey(pc::kScanHome);
    case 2:
      return Grey(pc::kScanIns);
    case 3:
      return Grey(pc::kScanDel);
    case 4:
    case 8:
      return Grey(pc::kScanEnd);
    case 5:
      return Grey(pc::kScanPgUp);
    case 6:
      return Grey(pc::kScanPgDn);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return Plain(pc::FunctionKeyScan(number - 10));
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return Plain(pc::FunctionKeyScan(number - 11));
    case 23:
    case 24:
      return Plain(pc::FunctionKeyScan(number - 12));
    default:
      return std::nullopt;
  }
}

// The keypad in application mode (SS3 j..y, X, M) types what it types in numeric mode.
std::optional<std::uint8_t> KeypadCharacter(std::uint8_t final_byte) {
  if (final_byte >= 'p' && final_byte <= 'y') {
    return static_cast<std::uint8_t>('0' + final_byte - 'p');
  }
  switch (final_byte) {
    case 'j':
      return '*';
    case 'k':
      return '+';
    case 'l':
      return ',';
    case 'm':
      return '-';
    case 'n':
      return '.';
    case 'o':
      return '/';
    case 'X':
      return '=';
    case 'M':
      return '\r';
    default:
      return std::nullopt;
  }
}

std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) {
  return a > KeyDecoder::kEndOfInput - b ? KeyDecoder::kEndOfInput : a + b;
}

}  // namespace

void KeyDecoder::Feed(std::span<const std::uint8_t> bytes, std::uint64_t now_ms) {
  Flush(now_ms);
  if (bytes.empty()) return;
  now_ms_ = now_ms;
  for (std::uint8_t byte : bytes) Step(byte);
  if (HasPending()) {
    const bool escape = state_ == State::kEscape || state_ == State::kEscapeTwice;
    deadline_ms_ = SaturatingAdd(now_ms, escape ? kEscTimeoutMs : kSequenceTimeoutMs);
  }
}

void KeyDecoder::Flush(std::uint64_t now_ms) {
  if (HasPending() && now_ms >= deadline_ms_) Expire();
}

std::vector<std::uint8_t> KeyDecoder::TakeScanCodes() { return std::exchange(scan_codes_, {}); }

std::vector<MouseReport> KeyDecoder::TakeMouseReports() { return std::exchange(mouse_reports_, {}); }

void KeyDecoder::Expire() {
  if (state_ == State::kEscapeTwice) EmitKey(Plain(pc::kScanEsc), 1);
  if (state_ == State::kEscape || state_ == State::kEscapeTwice) EmitKey(Plain(pc::kScanEsc), 1);
  EndSequence(scan_codes_.size());  // an incomplete sequence is dropped
}

void KeyDecoder::EndSequence(std::size_t codes_before) {
  state_ = State::kGround;
  // An ESC in front of a sequence that gave no key (a mouse report, a reply, one cut off) was
  // the Esc key itself.
  if (std::exchange(sequence_alt_, false) && scan_codes_.size() == codes_before) EmitKey(Plain(pc::kScanEsc), 1);
}

void KeyDecoder::BeginSequence(State state) {
  state_ = state;
  params_.fill(0);
  param_count_ = 0;
  sequence_started_ = false;
  private_marker_ = 0;
  malformed_ = false;
  sequence_alt_ = false;
  x10_count_ = 0;
}

bool KeyDecoder::CollectParameter(std::uint8_t byte) {
  if (byte >= '0' && byte <= '9') {
    if (param_count_ == 0) param_count_ = 1;
    if (param_count_ <= kMaxParams) {
      int& value = params_[static_cast<std::size_t>(param_count_ - 1)];
      value = std::min(value * 10 + (byte - '0'), kMaxParamValue);
    }
    return true;
  }
  if (byte == ';') {
    if (param_count_ == 0) param_count_ = 1;  // an empty first parameter
    param_count_ = std::min(param_count_ + 1, kMaxParams + 1);
    return true;
  }
  return false;
}

int KeyDecoder::Param(int index, int fallback) const {
  if (index >= param_count_ || index >= kMaxParams) return fallback;
  return params_[static_cast<std::size_t>(index)];
}

void KeyDecoder::Step(std::uint8_t byte) {
  ++bytes_seen_;
  switch (state_) {
    case State::kGround:
      StepGround(byte);
      return;
    case State::kEscape:
      StepEscape(byte);
      return;
    case State::kEscapeTwice:
      StepEscapeTwice(byte);
      return;
    case State::kCsi:
      StepCsi(byte);
      return;
    case State::kSs3:
      StepSs3(byte);
      return;
    case State::kLinuxFkey:
      StepLinuxFkey(byte);
      return;
    case State::kX10Mouse:
      StepX10Mouse(byte);
      return;
    case State::kUtf8:
      StepUtf8(byte);
      return;
    case State::kString:
      StepString(byte);
      return;
    case State::kStringEscape:
      StepStringEscape(byte);
      return;
  }
}

void KeyDecoder::StepEscape(std::uint8_t byte) {
  if (byte == '[') {
    BeginSequence(State::kCsi);
  } else if (byte == 'O') {
    BeginSequence(State::kSs3);
  } else if (byte == kEsc) {
    state_ = State::kEscapeTwice;
  } else if (byte == 'P' || byte == ']' || byte == '_' || byte == '^' || byte == 'X') {
    state_ = State::kString;  // DCS, OSC, APC, PM, SOS
  } else if (byte == '\n') {
    // A line-buffered input (a pipe, a terminal in canonical mode) sends a typed Esc only
    // with the line's end; Alt+Enter is ESC CR.
    EmitKey(Plain(pc::kScanEsc), 1);
    state_ = State::kGround;
    TypeCharacter(byte, /*alt=*/false);
  } else if (byte < 0x80) {
    state_ = State::kGround;
    TypeCharacter(byte, /*alt=*/true);
  } else {
    // Alt with a character the PC keyboard cannot type: nothing, as for the character alone.
    state_ = State::kGround;
    StepGround(byte);
  }
}

void KeyDecoder::StepEscapeTwice(std::uint8_t byte) {
  if (byte == '[' || byte == 'O') {
    BeginSequence(byte == '[' ? State::kCsi : State::kSs3);
    sequence_alt_ = true;
    return;
  }
  EmitKey(Plain(pc::kScanEsc), 1);  // the first ESC was the key; the second waits for what follows it
  state_ = State::kEscape;
  StepEscape(byte);
}

void KeyDecoder::StepCsi(std::uint8_t byte) {
  if (!sequence_started_) {
    sequence_started_ = true;
    if (byte == '[') {
      state_ = State::kLinuxFkey;
      return;
    }
    if (byte == 'M') {
      state_ = State::kX10Mouse;
      return;
    }
    if (byte >= 0x3C && byte <= 0x3F) {
      private_marker_ = byte;
      return;
    }
  }
  if (CollectParameter(byte)) return;
  // rxvt ends Shift+key as CSI n $, where '$' would otherwise be an intermediate byte.
  if ((byte >= 0x40 && byte <= 0x7E) || (byte == '$' && private_marker_ == 0 && param_count_ == 1 && !malformed_)) {
    const std::size_t before = scan_codes_.size();
    FinishCsi(byte);
    EndSequence(before);
    return;
  }
  if (byte >= 0x20 && byte <= 0x3F) {  // intermediates, sub-parameters, late markers
    malformed_ = true;
    return;
  }
  if (byte == 0x7F) return;  // ignored inside a sequence, as terminals do
  // A control code or a non-ASCII byte cuts the sequence off and counts on its own.
  EndSequence(scan_codes_.size());
  StepGround(byte);
}

void KeyDecoder::StepSs3(std::uint8_t byte) {
  if (CollectParameter(byte)) return;  // old terminals put the modifier here: ESC O 5 A
  if (byte >= 0x40 && byte <= 0x7E) {
    const std::size_t before = scan_codes_.size();
    FinishSs3(byte);
    EndSequence(before);
    return;
  }
  if (byte >= 0x20 && byte <= 0x3F) {
    malformed_ = true;
    return;
  }
  if (byte == 0x7F) return;
  EndSequence(scan_codes_.size());
  StepGround(byte);
}

void KeyDecoder::StepLinuxFkey(std::uint8_t byte) {
  const std::size_t before = scan_codes_.size();
  if (byte >= 'A' && byte <= 'E') EmitKey(Plain(pc::FunctionKeyScan(byte - 'A' + 1)), 1);
  EndSequence(before);
  if (byte < 0x20 || byte >= 0x7F) StepGround(byte);
}

void KeyDecoder::StepX10Mouse(std::uint8_t byte) {
  // Button and coordinates are raw bytes, each offset by 32; one below 32 is no report.
  x10_bytes_[static_cast<std::size_t>(x10_count_++)] = byte;
  if (x10_count_ < 3) return;
  EndSequence(scan_codes_.size());
  const int code = x10_bytes_[0] - 32;
  EmitMouse(code, /*release=*/false, x10_bytes_[1] - 32, x10_bytes_[2] - 32);
}

void KeyDecoder::StepString(std::uint8_t byte) {
  if (byte == 0x07) {
    state_ = State::kGround;  // BEL ends an OSC string too
  } else if (byte == kEsc) {
    state_ = State::kStringEscape;
  }
}

void KeyDecoder::StepStringEscape(std::uint8_t byte) {
  if (byte == '\\') {
    state_ = State::kGround;  // ESC \ is the string terminator
    return;
  }
  // A string cut off by a new sequence: the ESC starts it.
  state_ = State::kEscape;
  StepEscape(byte);
}

void KeyDecoder::StepUtf8(std::uint8_t byte) {
  if (byte >= 0x80 && byte <= 0xBF) {
    if (--utf8_left_ == 0) state_ = State::kGround;
    return;
  }
  state_ = State::kGround;  // a broken character: the byte counts on its own
  StepGround(byte);
}

void KeyDecoder::StepGround(std::uint8_t byte) {
  if (byte == kEsc) {
    state_ = State::kEscape;
  } else if (byte < 0x80) {
    TypeCharacter(byte, /*alt=*/false);
  } else if (byte == kC1Csi) {
    BeginSequence(State::kCsi);
  } else if (byte == kC1Ss3) {
    BeginSequence(State::kSs3);
  } else if (byte >= 0xC2 && byte <= 0xF4) {
    utf8_left_ = byte >= 0xF0 ? 3 : byte >= 0xE0 ? 2 : 1;
    state_ = State::kUtf8;
  }
  // Stray continuation bytes and bytes that never occur in UTF-8 give nothing.
}

void KeyDecoder::TypeCharacter(std::uint8_t byte, bool alt) {
  // The LF of a CR LF pair arrives right behind the CR: it is the same Enter.
  if (byte == '\n' && !alt && bytes_seen_ == cr_byte_index_ + 1 && now_ms_ - cr_time_ms_ <= kEscTimeoutMs) {
    return;
  }
  std::optional<pc::KeyStroke> stroke = StrokeForByte(byte);
  if (!stroke) return;
  stroke->alt = stroke->alt || alt;
  EmitKey(*stroke, 1);
  if (byte == '\r' && !alt) {
    cr_byte_index_ = bytes_seen_;
    cr_time_ms_ = now_ms_;
  }
}

void KeyDecoder::TypeCodePoint(int code_point, int modifier_param) {
  if (code_point < 0 || code_point > 0x7F) return;
  std::optional<pc::KeyStroke> stroke = StrokeForByte(static_cast<std::uint8_t>(code_point));
  if (stroke) EmitKey(*stroke, modifier_param);
}

void KeyDecoder::EmitKey(pc::KeyStroke stroke, int modifier_param) {
  stroke.alt = stroke.alt || sequence_alt_;
  if (modifier_param >= 2) {
    const int bits = modifier_param - 1;
    stroke.shift = stroke.shift || (bits & 1) != 0;
    stroke.alt = stroke.alt || (bits & 2) != 0 || (bits & 8) != 0;  // Meta counts as Alt
    stroke.ctrl = stroke.ctrl || (bits & 4) != 0;
  }
  const std::vector<std::uint8_t> codes = pc::ScanCodesForKeyStroke(stroke);
  scan_codes_.insert(scan_codes_.end(), codes.begin(), codes.end());
}

void KeyDecoder::EmitMouse(int code, bool release, int column, int row) {
  // Wheel and the extra buttons have no counterpart on a PC mouse.
  if (code < 0 || (code & (64 | 128)) != 0) return;
  if (column < 1 || row < 1) return;
  const bool motion = (code & 32) != 0;
  const int button = code & 3;
  // Terminals number the buttons left, middle, right; the PC mouse driver left, right, middle.
  static constexpr std::array<std::uint16_t, 3> kButtonBit = {1, 4, 2};
  if (button == 3) {
    mouse_buttons_ = 0;  // X10 release (which button is not said) or motion with none held
  } else if (release) {
    mouse_buttons_ &= static_cast<std::uint16_t>(~kButtonBit[static_cast<std::size_t>(button)]);
  } else {
    mouse_buttons_ |= kButtonBit[static_cast<std::size_t>(button)];
  }
  mouse_reports_.push_back(MouseReport{column, row, mouse_buttons_, motion});
}

void KeyDecoder::FinishCsi(std::uint8_t final_byte) {
  if (private_marker_ == '<') {  // SGR mouse: CSI < b ; x ; y M (press, motion) or m (release)
    if ((final_byte == 'M' || final_byte == 'm') && param_count_ == 3 && !malformed_) {
      EmitMouse(Param(0, 0), final_byte == 'm', Param(1, 0), Param(2, 0));
    }
    return;
  }
  if (private_marker_ != 0 || malformed_) return;  // replies and reports we never asked for

  if (std::optional<pc::KeyStroke> stroke = StrokeForFinalLetter(final_byte)) {
    // CSI A or CSI 1;5A; a first parameter other than 1 is no key.
    if (Param(0, 1) <= 1 && param_count_ <= 2) EmitKey(*stroke, Param(1, 1));
    return;
  }
  if (std::optional<pc::KeyStroke> stroke = StrokeForRxvtArrow(final_byte)) {
    if (param_count_ == 0) EmitKey(Shifted(*stroke), 1);
    return;
  }
  switch (final_byte) {
    case 'Z':  // back tab
      if (param_count_ == 0) EmitKey(Shifted(Plain(pc::kScanTab)), 1);
      return;
    case '~':
    case '^':
    case '$':
    case '@': {
      const int number = Param(0, 0);
      int modifier = Param(1, 1);
      if (final_byte == '^') modifier = kModCtrl;
      if (final_byte == '$') modifier = kModShift;
      if (final_byte == '@') modifier = kModCtrlShift;
      if (number == 27 && final_byte == '~') {  // xterm's modifyOtherKeys: CSI 27;m;char~
        if (param_count_ == 3) TypeCodePoint(Param(2, -1), modifier);
        return;
      }
      std::optional<pc::KeyStroke> stroke = StrokeForKeyNumber(number);
      if (stroke && param_count_ <= 2) EmitKey(*stroke, modifier);
      return;
    }
    case 'u':  // CSI char;m u
      if (param_count_ >= 1 && param_count_ <= 2) TypeCodePoint(Param(0, -1), Param(1, 1));
      return;
    case 'M':  // urxvt mouse: CSI b;x;y M with b offset by 32 as in the X10 form
      if (param_count_ == 3) EmitMouse(Param(0, 0) - 32, false, Param(1, 0), Param(2, 0));
      return;
    default:
      return;  // focus reports, keypad 5 (CSI E, CSI G) and everything unknown
  }
}

void KeyDecoder::FinishSs3(std::uint8_t final_byte) {
  if (malformed_) return;
  const int modifier = param_count_ >= 2 ? Param(1, 1) : Param(0, 1);
  if (std::optional<pc::KeyStroke> stroke = StrokeForFinalLetter(final_byte)) {
    EmitKey(*stroke, modifier);
  } else if (std::optional<pc::KeyStroke> arrow = StrokeForRxvtArrow(final_byte)) {
    EmitKey(WithCtrl(*arrow), 1);  // rxvt's Ctrl+cursor keys
  } else if (std::optional<std::uint8_t> character = KeypadCharacter(final_byte)) {
    if (std::optional<pc::KeyStroke> key = StrokeForByte(*character)) EmitKey(*key, modifier);
  }
}

}  // namespace host
