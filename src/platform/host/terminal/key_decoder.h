#pragma once
// Turns the bytes a terminal sends (in raw mode, or standard input) into PC keyboard scan codes
// and mouse reports.
#include <array>
#include <cstdint>
#include <limits>
#include <span>
#include <vector>

#include "platform/machine/scan_codes.h"

namespace host {

// One mouse event in cell coordinates (1-based). `buttons`: bit 0 left, bit 1 right, bit 2
// middle, the state after the event. `motion`: the mouse moved (with or without a button held).
struct MouseReport {
  int column;
  int row;
  std::uint16_t buttons;
  bool motion;
  bool operator==(const MouseReport&) const = default;
};

// Accepts every key form whatever mode the terminal is in (normal or application cursor keys,
// xterm, VT220, Linux console, rxvt), SGR and X10 mouse reports, and the urxvt mouse form.
//
// Choices:
// - ESC followed by a byte that does not start a sequence, before the ESC timed out, is Alt
//   with that key (what terminals send for Alt+key). So Alt+D does nothing, as on a PC, rather
//   than being taken as Esc (which ends most programs) and then D. ESC in front of a whole
//   sequence is Alt with its key, as rxvt sends Alt+Up (ESC ESC [ A); ESC ESC before any other
//   byte is Esc, and the second ESC waits anew. ESC LF is Esc and Enter: a pipe or a terminal in canonical mode
//   gives a typed Esc only with the line's end (Alt+Enter is ESC CR).
// - A lone ESC becomes the Esc key once kEscTimeoutMs passed without a following byte.
// - A sequence still incomplete kSequenceTimeoutMs after its last byte is dropped.
// - Modifier parameters (CSI 1;5A) are kept: Ctrl+Right gives Ctrl with the Right key, as the
//   PC keyboard would send.
// - CR and LF are Enter; an LF right behind a CR is the same Enter (CR LF line ends in a pipe).
// - DEL (7Fh) and BS (08h) are Backspace; other control codes are Ctrl with a key.
// - UTF-8 multi-byte characters, mouse wheel events and unknown sequences give nothing, nor
//   do control strings (ESC P, ESC ], ESC _, ESC ^, ESC X up to ESC \ or BEL): a terminal's
//   late answer to a query (kitty's ESC _ G...;OK ESC \) would otherwise type its letters and
//   digits. Alt with P, ], _, ^ or X, which the PC ignores as well, starts such a string too.
// - CSI 1;<m>R is taken as F3 with modifiers, so a cursor position report for row 1 would be
//   misread: do not ask the terminal for one while reading keys.
class KeyDecoder {
 public:
  static constexpr std::uint64_t kEscTimeoutMs = 35;
  static constexpr std::uint64_t kSequenceTimeoutMs = 100;
  // Flush(kEndOfInput) decides everything still pending (standard input at its end).
  static constexpr std::uint64_t kEndOfInput = std::numeric_limits<std::uint64_t>::max();

  // Decodes bytes read at `now_ms` (any monotonic millisecond clock); a sequence may be split
  // over several calls. Anything pending whose deadline passed is decided first.
  void Feed(std::span<const std::uint8_t> bytes, std::uint64_t now_ms);
  // Decides what is pending if its deadline is at or before `now_ms`: a lone ESC becomes Esc,
  // an incomplete sequence is dropped.
  void Flush(std::uint64_t now_ms);
  bool HasPending() const { return state_ != State::kGround; }
  // When Flush must be called if no byte arrives before; kEndOfInput when nothing is pending.
  std::uint64_t PendingDeadlineMs() const { return HasPending() ? deadline_ms_ : kEndOfInput; }

  // Set-1 scan codes of every key decoded so far (make and break, with the modifiers each key
  // needs and E0h prefixes for the grey keys), in order; the list is emptied.
  std::vector<std::uint8_t> TakeScanCodes();
  std::vector<MouseReport> TakeMouseReports();

 private:
  enum class State {
    kGround,
    kEscape,        // ESC seen
    kEscapeTwice,   // ESC ESC seen: Esc, or Alt with the sequence the second one starts
    kCsi,           // ESC [ or 9Bh, collecting parameters
    kSs3,           // ESC O or 8Fh
    kLinuxFkey,     // ESC [ [ : the Linux console's F1..F5
    kX10Mouse,      // ESC [ M, three raw bytes follow
    kUtf8,          // inside a multi-byte character
    kString,        // inside a control string
    kStringEscape,  // ESC inside a control string: its end if a backslash follows
  };
  static constexpr int kMaxParams = 8;
  static constexpr int kMaxParamValue = 65535;

  // One byte: Step hands it to the step of the state the decoder is in.
  void Step(std::uint8_t byte);
  void StepGround(std::uint8_t byte);
  void StepEscape(std::uint8_t byte);
  void StepEscapeTwice(std::uint8_t byte);
  void StepCsi(std::uint8_t byte);
  void StepSs3(std::uint8_t byte);
  void StepLinuxFkey(std::uint8_t byte);
  void StepX10Mouse(std::uint8_t byte);
  void StepUtf8(std::uint8_t byte);
  void StepString(std::uint8_t byte);
  void StepStringEscape(std::uint8_t byte);
  void Expire();
  void EndSequence(std::size_t codes_before);  // back to the ground state
  void BeginSequence(State state);
  bool CollectParameter(std::uint8_t byte);  // digits and ';'; false for other bytes
  void FinishCsi(std::uint8_t final_byte);
  void FinishSs3(std::uint8_t final_byte);
  void TypeCharacter(std::uint8_t byte, bool alt);
  void TypeCodePoint(int code_point, int modifier_param);
  void EmitKey(pc::KeyStroke stroke, int modifier_param);
  void EmitMouse(int code, bool release, int column, int row);
  int Param(int index, int fallback) const;

  State state_ = State::kGround;
  std::uint64_t deadline_ms_ = 0;
  std::uint64_t now_ms_ = 0;
  // Parameters of the sequence being collected.
  std::array<int, kMaxParams> params_{};
  int param_count_ = 0;              // parameters started so far (a ';' starts the next)
  bool sequence_started_ = false;    // a byte after the introducer was seen
  std::uint8_t private_marker_ = 0;  // '<', '=', '>' or '?' right after CSI
  bool malformed_ = false;           // intermediates, sub-parameters, misplaced markers
  bool sequence_alt_ = false;        // an ESC came in front of the sequence: its key gets Alt
  std::array<std::uint8_t, 3> x10_bytes_{};
  int x10_count_ = 0;
  int utf8_left_ = 0;
  std::uint64_t bytes_seen_ = 0;                   // counts every byte fed, to find the byte behind a CR
  std::uint64_t cr_byte_index_ = kEndOfInput - 1;  // the last CR typed as Enter
  std::uint64_t cr_time_ms_ = 0;
  std::uint16_t mouse_buttons_ = 0;

  std::vector<std::uint8_t> scan_codes_;
  std::vector<MouseReport> mouse_reports_;
};

}  // namespace host
