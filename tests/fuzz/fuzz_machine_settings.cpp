// Fuzz target for VOXTANE_MACHINE's parser: any text either gives settings inside every key's
// range or one line that names the variable, and the same text always gives the same answer.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/machine/machine_settings.h"

namespace {

void Check(bool holds) {
  if (!holds) std::abort();
}

void CheckInRange(const pc::MachineSettings& s) {
  Check(s.rate_hz >= 8000 && s.rate_hz <= 192000);
  Check(s.memory_bytes >= 1024 && s.memory_bytes <= (std::uint64_t{1} << 30));
  Check(s.idle_turns_per_second >= 1000 && s.idle_turns_per_second <= 10000000);
  Check(s.lpt.size() <= 4 && s.dac.size() <= 16);
  for (std::uint16_t port : s.lpt) Check(port != 0);
  for (std::uint16_t port : s.dac) Check(port != 0);
  Check(!s.blaster || *s.blaster != 0);
  Check(s.audio != pc::AudioChoice::kWav || !s.wav_path.empty());
  Check(std::is_sorted(s.keys.begin(), s.keys.end(), [](const pc::ScheduledKey& a, const pc::ScheduledKey& b) {
    return a.time_clocks < b.time_clocks;
  }));
  for (const pc::ScheduledKey& key : s.keys) {
    Check(pc::IsKnownKeyName(key.name) || key.mouse.has_value());
    if (key.mouse && key.mouse->column != 0)
      Check(key.mouse->column >= 1 && key.mouse->column <= 80 && key.mouse->row >= 1 && key.mouse->row <= 25);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::string error;
  const auto settings = pc::ParseMachineSettings(text, error);
  std::string again_error;
  const auto again = pc::ParseMachineSettings(text, again_error);
  Check(settings.has_value() == again.has_value() && error == again_error);
  if (settings) {
    CheckInRange(*settings);
  } else {
    Check(error.starts_with("VOXTANE_MACHINE: "));
    // One line, unless the text itself carried a line break into the quoted key or value.
    Check(error.find('\n') == std::string::npos || text.find('\n') != std::string_view::npos);
  }
  return 0;
}
