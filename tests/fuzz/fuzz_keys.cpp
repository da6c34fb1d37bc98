// Fuzz target for the terminal's byte decoder: bytes from a terminal or a pipe, split into feeds
// at times the input also chooses. Every decoded key must come as a whole make/break sequence
// that leaves no modifier held, the BIOS translation must take every code, and mouse reports
// must name cells counted from 1.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "platform/host/terminal/key_decoder.h"
#include "platform/machine/scan_codes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  host::KeyDecoder decoder;
  pc::BiosKeyTranslator translator;
  std::uint64_t now_ms = 0;
  std::size_t at = 0;
  while (at < size) {
    // Each feed: a length byte (1..16 bytes of input follow) and a time step byte.
    const std::size_t length = 1 + data[at] % 16;
    const std::uint64_t step_ms = at + 1 < size ? data[at + 1] % 64 : 0;
    at += 2;
    const std::size_t take = at < size ? std::min(length, size - at) : 0;
    now_ms += step_ms;
    decoder.Feed(std::span(data + std::min(at, size), take), now_ms);
    at += take;
    if (step_ms > 40) decoder.Flush(now_ms);
  }
  decoder.Flush(host::KeyDecoder::kEndOfInput);
  if (decoder.HasPending()) std::abort();  // the end of input decides everything

  int held = 0;  // makes minus breaks of the modifiers
  for (const std::uint8_t code : decoder.TakeScanCodes()) {
    translator.Translate(code);
    const std::uint8_t make = code & 0x7F;
    if (make == pc::kScanLeftShift || make == pc::kScanCtrl || make == pc::kScanAlt) held += (code & 0x80) ? -1 : 1;
    if (held < 0) std::abort();
  }
  if (held != 0 || translator.ShiftDown() || translator.CtrlDown() || translator.AltDown()) std::abort();
  for (const host::MouseReport& report : decoder.TakeMouseReports()) {
    if (report.column < 1 || report.row < 1) std::abort();  // cells count from 1; the mouse driver clamps large ones
  }
  return 0;
}
