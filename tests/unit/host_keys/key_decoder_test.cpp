// Terminal bytes to PC scan codes and mouse reports.
#include "platform/host/terminal/key_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Codes = std::vector<std::uint8_t>;
using pc::KeyStroke;

// Feeds terminal byte strings to host::KeyDecoder and checks the PC scan codes and mouse reports
// that come out. Small builders turn keystrokes or text into expected codes, and one table of
// cases runs through the decoder first in a single read, then in chunks of one to three bytes. The
// timing tests pass their own millisecond clock to Feed and Flush, so nothing waits in real time.
// A decoder holds state between reads, so the table tests build a new one for each run. The last
// test feeds pseudo-random bytes and checks that presses and releases balance.
constexpr KeyStroke Key(std::uint8_t scan) { return {scan, false, false, false, false}; }
// The last field puts the E0 prefix in front of both make and break: Grey(0x48) gives E0 48 E0 C8,
// while Key(0x1C) gives just 1C 9C.
constexpr KeyStroke Grey(std::uint8_t scan) { return {scan, false, false, false, true}; }
// The comma operator sets the flag on the by-value parameter and then returns that copy, so these
// calls nest: Alt(Shift(Key(0x20))) is the D key with both modifiers held.
constexpr KeyStroke Ctrl(KeyStroke k) { return k.ctrl = true, k; }
constexpr KeyStroke Alt(KeyStroke k) { return k.alt = true, k; }
constexpr KeyStroke Shift(KeyStroke k) { return k.shift = true, k; }

// Joins the codes of the strokes in order: Strokes({Alt(Key(0x20))}) is 38 20 A0 B8, the modifier
// wrapped around the key. The values come from pc::ScanCodesForKeyStroke itself, so it is the
// cases written as plain bytes that pin the codes down independently.
Codes Strokes(std::initializer_list<KeyStroke> strokes) {
  Codes codes;
  for (const KeyStroke& stroke : strokes) {
    const Codes one = pc::ScanCodesForKeyStroke(stroke);
    codes.insert(codes.end(), one.begin(), one.end());
  }
  return codes;
}

// The strokes that type `text` character by character.
Codes Typed(const std::string& text) {
  Codes codes;
  for (char c : text) {
    // The result is dereferenced unchecked, so `text` may hold only characters that have a
    // keystroke.
    const Codes one = pc::ScanCodesForKeyStroke(*pc::KeyStrokeForCharacter(c));
    codes.insert(codes.end(), one.begin(), one.end());
  }
  return codes;
}

Codes Cat(Codes a, const Codes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

void Feed(host::KeyDecoder& decoder, const std::string& bytes, std::uint64_t now_ms) {
  // The length goes along with the pointer, so a zero byte from the random test does not end the
  // input early. `now_ms` is a pretended clock, not real time.
  const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
  decoder.Feed(std::span(data, bytes.size()), now_ms);
}

// Everything decoded from `bytes` fed at once, before any timeout.
Codes Decode(const std::string& bytes) {
  host::KeyDecoder decoder;
  Feed(decoder, bytes, 1000);
  // No Flush comes first, so a trailing ESC that still waits for more bytes yields no codes: two
  // ESC alone give an empty result here.
  return decoder.TakeScanCodes();
}

// `bytes` is built from a string literal, which ends at its first zero byte, so a case cannot
// contain one. An empty `codes` means the input must be swallowed or still be waiting.
struct KeyCase {
  const char* name;
  std::string bytes;
  Codes codes;
};

// A form added here is tested both whole and split. Literals are broken after \x1b when a hex
// digit follows, because the compiler would read that digit as part of the escape. A modifier
// parameter is one more than a sum of bits (1 shift, 2 alt, 4 ctrl, 8 meta): in ESC [ 1 ; 5 A, 5 -
// 1 = 4 gives Ctrl+Up, and 9 - 1 = 8 is meta, expected as Alt.
const std::vector<KeyCase>& KeyCases() {
  static const std::vector<KeyCase> cases = {
      {"letter", "a", {0x1E, 0x9E}},
      {"capital needs shift", "D", {0x2A, 0x20, 0xA0, 0xAA}},
      {"digits", "09", Typed("09")},
      {"punctuation", "!?~", Typed("!?~")},
      {"ctrl+c", "\x03", {0x1D, 0x2E, 0xAE, 0x9D}},
      {"CR is Enter", "\r", {0x1C, 0x9C}},
      {"LF is Enter", "\n", {0x1C, 0x9C}},
      {"CR LF is one Enter", "\r\n", {0x1C, 0x9C}},
      {"LF CR is two", "\n\r", Strokes({Key(0x1C), Key(0x1C)})},
      {"CR CR LF", "\r\r\n", Strokes({Key(0x1C), Key(0x1C)})},
      {"CR, a byte, LF is two", "\ra\n", Cat(Cat(Strokes({Key(0x1C)}), Typed("a")), Strokes({Key(0x1C)}))},
      {"DEL is Backspace", "\x7f", {0x0E, 0x8E}},
      {"BS is Backspace", "\b", {0x0E, 0x8E}},
      {"tab", "\t", {0x0F, 0x8F}},
      {"CSI arrows", "\x1b[A\x1b[B\x1b[C\x1b[D", Strokes({Grey(0x48), Grey(0x50), Grey(0x4D), Grey(0x4B)})},
      {"SS3 arrows", "\x1bOA\x1bOB\x1bOC\x1bOD", Strokes({Grey(0x48), Grey(0x50), Grey(0x4D), Grey(0x4B)})},
      {"up is E0 48 E0 C8", "\x1b[A", {0xE0, 0x48, 0xE0, 0xC8}},
      {"8-bit CSI and SS3",
       "\x9b"
       "A\x8fH",
       Strokes({Grey(0x48), Grey(0x47)})},
      {"home forms", "\x1b[H\x1bOH\x1b[1~\x1b[7~", Strokes({Grey(0x47), Grey(0x47), Grey(0x47), Grey(0x47)})},
      {"end forms", "\x1b[F\x1bOF\x1b[4~\x1b[8~", Strokes({Grey(0x4F), Grey(0x4F), Grey(0x4F), Grey(0x4F)})},
      {"pgup pgdn", "\x1b[5~\x1b[6~", Strokes({Grey(0x49), Grey(0x51)})},
      {"ins del", "\x1b[2~\x1b[3~", Strokes({Grey(0x52), Grey(0x53)})},
      {"F1-F4 SS3", "\x1bOP\x1bOQ\x1bOR\x1bOS", Strokes({Key(0x3B), Key(0x3C), Key(0x3D), Key(0x3E)})},
      {"F1-F5 VT220",
       "\x1b[11~\x1b[12~\x1b[13~\x1b[14~\x1b[15~",
       Strokes({Key(0x3B), Key(0x3C), Key(0x3D), Key(0x3E), Key(0x3F)})},
      {"F6 F10 F11 F12", "\x1b[17~\x1b[21~\x1b[23~\x1b[24~", Strokes({Key(0x40), Key(0x44), Key(0x57), Key(0x58)})},
      {"Linux console F1 F5", "\x1b[[A\x1b[[E", Strokes({Key(0x3B), Key(0x3F)})},
      {"ctrl+up", "\x1b[1;5A", {0x1D, 0xE0, 0x48, 0xE0, 0xC8, 0x9D}},
      {"shift+right", "\x1b[1;2C", Strokes({Shift(Grey(0x4D))})},
      {"alt+pgdn", "\x1b[6;3~", Strokes({Alt(Grey(0x51))})},
      {"meta counts as alt", "\x1b[1;9D", Strokes({Alt(Grey(0x4B))})},
      {"ctrl+F5", "\x1b[15;5~", Strokes({Ctrl(Key(0x3F))})},
      {"shift+F1 new and old", "\x1b[1;2P\x1bO2P", Strokes({Shift(Key(0x3B)), Shift(Key(0x3B))})},
      {"modifier in SS3", "\x1bO1;5A", Strokes({Ctrl(Grey(0x48))})},
      {"back tab", "\x1b[Z", Strokes({Shift(Key(0x0F))})},
      {"rxvt shift/ctrl keys",
       "\x1b[a\x1bOd\x1b[2$\x1b[5^",
       Strokes({Shift(Grey(0x48)), Ctrl(Grey(0x4B)), Shift(Grey(0x52)), Ctrl(Grey(0x49))})},
      {"keypad in application mode", "\x1bOp\x1bOy\x1bOn\x1bOM", Cat(Typed("09."), Strokes({Key(0x1C)}))},
      {"CSI u and modifyOtherKeys",
       "\x1b[99;5u\x1b[27;5;9~\x1b[100;2u",
       Strokes({Ctrl(Key(0x2E)), Ctrl(Key(0x0F)), Shift(Key(0x20))})},
      {"alt+key",
       "\x1b"
       "d",
       {0x38, 0x20, 0xA0, 0xB8}},
      {"alt+capital",
       "\x1b"
       "D",
       Strokes({Alt(Shift(Key(0x20)))})},
      {"alt+enter", "\x1b\r", Strokes({Alt(Key(0x1C))})},
      {"ESC LF is Esc and Enter (a line's end)", "\x1b\n", Strokes({Key(0x01), Key(0x1C)})},
      {"ESC ESC LF", "\x1b\x1b\n", Strokes({Key(0x01), Key(0x01), Key(0x1C)})},
      {"ESC ESC waits for what follows", "\x1b\x1b", {}},
      {"ESC ESC ESC is Esc, the rest waits", "\x1b\x1b\x1b", {0x01, 0x81}},
      {"ESC ESC then a letter is Esc, Alt+letter",
       "\x1b\x1b"
       "d",
       Strokes({Key(0x01), Alt(Key(0x20))})},
      // rxvt's Alt with a cursor or editing key is ESC in front of the key's sequence.
      {"rxvt alt+up, alt+right (SS3)", "\x1b\x1b[A\x1b\x1bOC", Strokes({Alt(Grey(0x48)), Alt(Grey(0x4D))})},
      {"rxvt alt+pgdn, alt+home, alt+F1",
       "\x1b\x1b[6~\x1b\x1b[7~\x1b\x1b[11~",
       Strokes({Alt(Grey(0x51)), Alt(Grey(0x47)), Alt(Key(0x3B))})},
      {"rxvt alt+shift+up, alt+ctrl+pgup",
       "\x1b\x1b[a\x1b\x1b[5^",
       Strokes({Alt(Shift(Grey(0x48))), Alt(Ctrl(Grey(0x49)))})},
      {"linux console alt+F2", "\x1b\x1b[[B", Strokes({Alt(Key(0x3C))})},
      // In front of what is no key the ESC was the Esc key.
      {"Esc then a focus report or a reply", "\x1b\x1b[I\x1b\x1b[?1;2c", Strokes({Key(0x01), Key(0x01)})},
      {"Esc then an unknown sequence, then a key",
       "\x1b\x1b[99x"
       "a",
       Cat(Strokes({Key(0x01)}), Typed("a"))},
      {"Esc then a sequence cut off", "\x1b\x1b[1;\r", Strokes({Key(0x01), Key(0x1C)})},
      {"unknown CSI swallowed",
       "\x1b[99x"
       "a",
       Typed("a")},
      {"unknown tilde swallowed",
       "\x1b[200~"
       "a\x1b[201~",
       Typed("a")},
      {"device reply swallowed",
       "\x1b[?1;2c"
       "b",
       Typed("b")},
      {"intermediate bytes swallowed",
       "\x1b[4;1$y"
       "c",
       Typed("c")},
      {"sub-parameters swallowed",
       "\x1b[97:65;2u"
       "d",
       Typed("d")},
      {"focus reports swallowed",
       "\x1b[I\x1b[O"
       "e",
       Typed("e")},
      {"keypad 5 is nothing", "\x1b[E\x1bOE\x1b[1;5E", {}},
      {"cursor report row 12 is no key", "\x1b[12;40R", {}},
      {"first parameter not 1 is no key", "\x1b[2A", {}},
      {"unknown SS3 swallowed",
       "\x1bOz"
       "f",
       Typed("f")},
      {"control code cuts a sequence", "\x1b[1;\r", Strokes({Key(0x1C)})},
      {"ESC cuts a sequence", "\x1b[1;\x1b[B", Strokes({Grey(0x50)})},
      {"huge parameters",
       "\x1b[99999999999999999999;99999999999999A"
       "g",
       Typed("g")},
      {"many parameters",
       "\x1b[1;2;3;4;5;6;7;8;9;10;11;12~"
       "h",
       Typed("h")},
      {"UTF-8 dropped",
       "a\xc3\xa9"
       "b\xe2\x82\xac"
       "c\xf0\x9f\x8e\xb5"
       "d",
       Typed("abcd")},
      {"broken UTF-8",
       "\xc3"
       "a\x80\xff"
       "b\xe2\x82"
       "c",
       Typed("abc")},
      {"alt with non-ASCII",
       "\x1b\xc3\xa4"
       "a",
       Typed("a")},
      {"kitty's late graphics answer swallowed",
       "\x1b_Gi=31;OK\x1b\\"
       "a",
       Typed("a")},
      {"DCS answer swallowed",
       "\x1bP1$r0m\x1b\\"
       "b",
       Typed("b")},
      {"OSC answer ended by BEL swallowed",
       "\x1b]11;rgb:0000/0000/0000\x07"
       "c",
       Typed("c")},
      {"ESC cuts a control string and starts a key", "\x1b]0;1\x1b[A", Strokes({Grey(0x48)})},
      {"mouse reports give no keys",
       "\x1b[<0;10;5M\x1b[M !!"
       "a",
       Typed("a")},
  };
  return cases;
}

TEST(KeyDecoder, DecodesKeyForms) {
  for (const KeyCase& c : KeyCases()) {
    EXPECT_EQ(Decode(c.bytes), c.codes) << c.name;
  }
}

// Any split of the bytes over several reads gives the same keys, as long as no timeout passes.
TEST(KeyDecoder, SplitFeedsDecodeTheSame) {
  for (const KeyCase& c : KeyCases()) {
    for (std::size_t chunk = 1; chunk <= 3; ++chunk) {
      host::KeyDecoder decoder;
      std::uint64_t now_ms = 1000;
      for (std::size_t at = 0; at < c.bytes.size(); at += chunk) {
        Feed(decoder, c.bytes.substr(at, chunk), now_ms);
        // Five milliseconds a read stays well below the 35 ms after which a waiting ESC becomes a
        // key. A step of 35 ms or more would separate an ESC from the rest of its sequence and
        // change the expected codes.
        now_ms += 5;
      }
      EXPECT_EQ(decoder.TakeScanCodes(), c.codes) << c.name << ", chunks of " << chunk;
    }
  }
}

TEST(KeyDecoder, LoneEscapeBecomesEscAfterTimeout) {
  host::KeyDecoder decoder;
  EXPECT_FALSE(decoder.HasPending());
  EXPECT_EQ(decoder.PendingDeadlineMs(), host::KeyDecoder::kEndOfInput);
  Feed(decoder, "\x1b", 1000);
  EXPECT_TRUE(decoder.HasPending());
  EXPECT_EQ(decoder.PendingDeadlineMs(), 1000 + host::KeyDecoder::kEscTimeoutMs);
  // One millisecond before the deadline of 1035 the ESC must still wait; at 1035 exactly it
  // becomes a key. The two calls fix the timeout at 35 ms and the deadline as inclusive.
  decoder.Flush(1034);
  EXPECT_TRUE(decoder.TakeScanCodes().empty());
  decoder.Flush(1035);
  EXPECT_EQ(decoder.TakeScanCodes(), (Codes{0x01, 0x81}));
  EXPECT_FALSE(decoder.HasPending());
  decoder.Flush(5000);
  EXPECT_TRUE(decoder.TakeScanCodes().empty());
  // Esc pressed twice: both once nothing follows.
  Feed(decoder, "\x1b\x1b", 6000);
  // Two waiting ESC share a single deadline, and one flush releases both as full presses.
  EXPECT_EQ(decoder.PendingDeadlineMs(), 6000 + host::KeyDecoder::kEscTimeoutMs);
  decoder.Flush(6000 + host::KeyDecoder::kEscTimeoutMs);
  EXPECT_EQ(decoder.TakeScanCodes(), (Codes{0x01, 0x81, 0x01, 0x81}));
  EXPECT_FALSE(decoder.HasPending());
}

TEST(KeyDecoder, EscapeFollowedQuicklyByBracketIsAnArrow) {
  host::KeyDecoder decoder;
  Feed(decoder, "\x1b", 1000);
  decoder.Flush(1020);
  Feed(decoder, "[", 1030);
  decoder.Flush(1060);  // a sequence waits longer than a lone ESC
  // The A comes 40 ms after the bracket and 70 ms after the ESC, both beyond the 35 ms a lone ESC
  // gets, and must still complete the sequence as Up.
  Feed(decoder, "A", 1070);
  EXPECT_EQ(decoder.TakeScanCodes(), (Codes{0xE0, 0x48, 0xE0, 0xC8}));
}

// The caller may not have called Flush in time: a byte arriving after the deadline still sees
// the ESC as a key of its own.
TEST(KeyDecoder, LateByteAfterEscapeIsNotAlt) {
  host::KeyDecoder decoder;
  Feed(decoder, "\x1b", 1000);
  // The deadline was 1035, so Feed itself has to settle the old ESC before it looks at this byte;
  // the result is Esc and then a plain d.
  Feed(decoder, "d", 1040);
  EXPECT_EQ(decoder.TakeScanCodes(), Strokes({Key(0x01), Key(0x20)}));
  // Within the timeout it is Alt+d.
  Feed(decoder, "\x1b", 2000);
  Feed(decoder, "d", 2030);
  EXPECT_EQ(decoder.TakeScanCodes(), Strokes({Alt(Key(0x20))}));
}

TEST(KeyDecoder, IncompleteSequenceIsDroppedAfterItsTimeout) {
  host::KeyDecoder decoder;
  Feed(decoder, "\x1b[1;5", 1000);
  EXPECT_EQ(decoder.PendingDeadlineMs(), 1000 + host::KeyDecoder::kSequenceTimeoutMs);
  decoder.Flush(1000 + host::KeyDecoder::kSequenceTimeoutMs);
  EXPECT_FALSE(decoder.HasPending());
  Feed(decoder, "A", 1200);  // a fresh key, not the end of the old sequence
  // Had the parameters survived, ESC [ 1 ; 5 A would have come out as Ctrl+Up; a typed capital
  // shows they were dropped.
  EXPECT_EQ(decoder.TakeScanCodes(), Typed("A"));
  // The same for a half-read X10 mouse report and a half character.
  Feed(decoder, "\x1b[M !", 2000);
  // The report has two of its three bytes here. Flushing with kEndOfInput ends the wait whatever
  // the deadline is, so the next bytes, fed 10 ms later, are not taken as its remainder.
  decoder.Flush(host::KeyDecoder::kEndOfInput);
  Feed(decoder, "\xe2\x82", 2010);
  decoder.Flush(host::KeyDecoder::kEndOfInput);
  Feed(decoder, "\x1b_Gi=31;O", 2020);  // a control string whose end never comes
  decoder.Flush(host::KeyDecoder::kEndOfInput);
  Feed(decoder, "x", 3000);
  EXPECT_EQ(decoder.TakeScanCodes(), Typed("x"));
  EXPECT_TRUE(decoder.TakeMouseReports().empty());
}

TEST(KeyDecoder, EndOfInputDecidesPendingEscape) {
  host::KeyDecoder decoder;
  Feed(decoder, "a\x1b", 10);
  // No further byte can follow, so the ESC becomes a key at once, without its 35 ms having passed.
  decoder.Flush(host::KeyDecoder::kEndOfInput);
  EXPECT_EQ(decoder.TakeScanCodes(), Strokes({Key(0x1E), Key(0x01)}));
}

TEST(KeyDecoder, CrAndLfApartInTimeAreTwoEnters) {
  host::KeyDecoder decoder;
  Feed(decoder, "\r", 1000);
  // At 36 ms after the CR, one past the ESC timeout, the LF no longer belongs to it; the same two
  // bytes in one read make one Enter.
  Feed(decoder, "\n", 1000 + host::KeyDecoder::kEscTimeoutMs + 1);
  EXPECT_EQ(decoder.TakeScanCodes(), Strokes({Key(0x1C), Key(0x1C)}));
}

// A report is listed as column, row, buttons held and whether it is a movement. Buttons are bits,
// 1 left, 2 right, 4 middle, and give the state after the event: with right down, pressing middle
// gives 6 and letting go of right leaves 4.
struct MouseCase {
  const char* name;
  std::string bytes;
  std::vector<host::MouseReport> reports;
};

// In the X10 case with the bytes A O [, A is 65 - 32 = 33, which is 32 for movement plus 1 for the
// middle button, and the cell is 79 - 32 = 47, 91 - 32 = 59. Those bytes must be consumed as data,
// not typed.
TEST(KeyDecoder, DecodesMouseReports) {
  // X10 form: CSI M, then button, column and row each plus 32.
  const MouseCase cases[] = {
      {"SGR left press and release", "\x1b[<0;10;5M\x1b[<0;10;5m", {{10, 5, 1, false}, {10, 5, 0, false}}},
      {"SGR right and middle",
       "\x1b[<2;1;1M\x1b[<1;80;25M\x1b[<2;80;25m",
       {{1, 1, 2, false}, {80, 25, 6, false}, {80, 25, 4, false}}},
      {"SGR drag", "\x1b[<0;3;4M\x1b[<32;4;4M\x1b[<0;4;4m", {{3, 4, 1, false}, {4, 4, 1, true}, {4, 4, 0, false}}},
      {"SGR motion without buttons", "\x1b[<35;7;8M", {{7, 8, 0, true}}},
      {"SGR modifiers ignored", "\x1b[<16;2;3M", {{2, 3, 1, false}}},
      {"SGR large coordinates", "\x1b[<0;300;200M", {{300, 200, 1, false}}},
      {"SGR wheel dropped", "\x1b[<64;5;5M\x1b[<65;5;5M", {}},
      {"SGR zero coordinate dropped", "\x1b[<0;0;5M", {}},
      {"SGR with too few parameters dropped", "\x1b[<0;5M", {}},
      {"X10 press and release", "\x1b[M *%\x1b[M#*%", {{10, 5, 1, false}, {10, 5, 0, false}}},
      {"X10 right button", "\x1b[M\x22!!", {{1, 1, 2, false}}},
      {"X10 drag", "\x1b[M@+%", {{11, 5, 1, true}}},
      {"X10 wheel dropped", "\x1b[M`!!", {}},
      {"X10 coordinate byte 32 is no cell", "\x1b[M  !", {}},
      {"X10 bytes that look like keys", "\x1b[MAO[", {{47, 59, 4, true}}},
      {"X10 button byte below 32 dropped", "\x1b[M\x1b!!", {}},
      {"urxvt form", "\x1b[32;10;5M\x1b[35;10;5M", {{10, 5, 1, false}, {10, 5, 0, false}}},
  };
  for (const MouseCase& c : cases) {
    for (std::size_t chunk : {c.bytes.size(), std::size_t{1}}) {
      // Held buttons are decoder state and some cases end with one down, so a decoder carried over
      // would spoil the next run.
      host::KeyDecoder decoder;
      for (std::size_t at = 0; at < c.bytes.size(); at += chunk) {
        Feed(decoder, c.bytes.substr(at, chunk), 100);
      }
      EXPECT_EQ(decoder.TakeMouseReports(), c.reports) << c.name << ", chunks of " << chunk;
      EXPECT_TRUE(decoder.TakeScanCodes().empty()) << c.name;
    }
  }
}

TEST(KeyDecoder, KeysAndMouseInterleaved) {
  host::KeyDecoder decoder;
  // The X10 part is a release: # is 35 - 32 = 3, no button, and the cell is 34 - 32 = 2, 35 - 32 =
  // 3. Keys and reports are taken from separate lists, so the order between the two kinds is not
  // kept.
  Feed(decoder, "a\x1b[<0;2;3Mb\x1b[M#\x22#\r", 100);
  EXPECT_EQ(decoder.TakeScanCodes(), Typed("ab\r"));
  EXPECT_EQ(decoder.TakeMouseReports(), (std::vector<host::MouseReport>{{2, 3, 1, false}, {2, 3, 0, false}}));
  EXPECT_TRUE(decoder.TakeScanCodes().empty());
  EXPECT_TRUE(decoder.TakeMouseReports().empty());
}

// Whatever bytes arrive, the decoder hands out whole keys: every make is followed by its break
// and every modifier it presses is released again, so the emulated keyboard never sticks.
TEST(KeyDecoder, RandomBytesGiveBalancedKeys) {
  std::mt19937 random(12345);
  // Bytes weighted towards the ones that start and continue sequences.
  const std::string alphabet = "\x1b\x1b\x1b[[O;;<~M0123456789AaBbPZu$\r\n\x7f\x03\xc3\xe2\x9b\x8f\x80";
  for (int round = 0; round < 2000; ++round) {
    host::KeyDecoder decoder;
    std::uint64_t now_ms = 0;
    const int feeds = 1 + static_cast<int>(random() % 8);
    for (int f = 0; f < feeds; ++f) {
      std::string bytes;
      const int length = static_cast<int>(random() % 12);
      for (int i = 0; i < length; ++i) {
        bytes.push_back(random() % 4 == 0 ? static_cast<char>(random() % 256) : alphabet[random() % alphabet.size()]);
      }
      now_ms += random() % 60;
      Feed(decoder, bytes, now_ms);
      // The flush time may lie ahead of the next feed's, since `now_ms` itself is not advanced
      // here, so the clock the decoder sees can step back.
      if (random() % 2) decoder.Flush(now_ms + random() % 60);
    }
    decoder.Flush(host::KeyDecoder::kEndOfInput);
    EXPECT_FALSE(decoder.HasPending());
    const Codes codes = decoder.TakeScanCodes();
    pc::BiosKeyTranslator bios;
    int down = -1;  // the key between its make and its break, if any
    for (std::size_t i = 0; i < codes.size(); ++i) {
      bios.Translate(codes[i]);
      // E0 has bit 7 set and would otherwise be taken for the break of key 60h.
      if (codes[i] == pc::kScanExtendedPrefix) continue;
      const int scan = codes[i] & 0x7F;
      // Modifiers enclose a key, as in 1D 2E AE 9D for Ctrl+C, so they would break the rule of one
      // key down at a time; the BIOS shift flags check them instead.
      if (scan == pc::kScanCtrl || scan == pc::kScanAlt || scan == pc::kScanLeftShift) continue;
      // Bit 7 marks a break: 1E sets `down` to 1E, and 9E with the bit removed must match it.
      if (codes[i] & 0x80) {
        ASSERT_EQ(down, scan) << "round " << round << " at " << i;
        down = -1;
      } else {
        ASSERT_EQ(down, -1) << "round " << round << " at " << i;
        down = scan;
      }
    }
    EXPECT_EQ(down, -1) << "round " << round;
    // Shift, Ctrl and Alt are up again (Ins may have toggled the insert state).
    EXPECT_EQ(bios.ShiftFlags() & 0x0F, 0) << "round " << round;
    for (const host::MouseReport& report : decoder.TakeMouseReports()) {
      EXPECT_GE(report.column, 1);
      EXPECT_GE(report.row, 1);
      EXPECT_LE(report.buttons, 7);
    }
  }
}

}  // namespace
