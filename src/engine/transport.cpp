#include "engine/transport.h"

#include "platform/machine/machine.h"
#include "util/text.h"

namespace vox {

InterruptsHeldOff::InterruptsHeldOff(pc::Machine& machine)
    : machine_(machine), were_enabled_(machine.cpu().InterruptsEnabled()) {
  machine_.cpu().DisableInterrupts();  // on the foreground this waits for a tick in progress
}

InterruptsHeldOff::~InterruptsHeldOff() {
  if (were_enabled_) machine_.cpu().EnableInterrupts();
}

Transport::Transport(pc::Machine& machine) : machine_(machine) {}

void Transport::HomePosition() {
  InterruptsHeldOff held(machine_);
  state_.BlockAddress = state_.SoundStart.load();
  state_.BlockOffset = 0;
  state_.BlockBase = 0;
  UpdateBlockLimit();
}

void Transport::SeekPosition(std::int32_t position) {
  InterruptsHeldOff held(machine_);
  const pc::FarAddress start = state_.SoundStart;
  // The block starts at the paragraph that holds the position; the offset stays the start's.
  state_.BlockAddress = pc::FarAddress{start.segment + static_cast<std::uint32_t>(position / 16), start.offset};
  state_.BlockBase = position - position % 16;
  state_.BlockOffset = static_cast<std::uint16_t>(position % 16);
  UpdateBlockLimit();
}

std::int32_t Transport::CurrentPosition() const { return state_.BlockBase + state_.BlockOffset; }

void Transport::UpdateBlockLimit() {
  const std::int64_t remaining = std::int64_t{state_.SoundLength} - state_.BlockBase;
  if (remaining >= kMaxBlockLimit) {
    state_.BlockLimit = kMaxBlockLimit;
  } else if (remaining <= kMinBlockLimit) {
    state_.BlockLimit = kMinBlockLimit;
  } else {
    state_.BlockLimit = static_cast<std::uint16_t>(remaining);
  }
}

void Transport::NextBlock() {
  const std::int64_t next_base = std::int64_t{state_.BlockBase} + kBlockBytes;
  state_.BlockBase = static_cast<std::int32_t>(next_base);
  if (next_base < state_.SoundLength) {
    // The bytes of the old block beyond the offset reached are skipped.
    const pc::FarAddress block = state_.BlockAddress;
    state_.BlockAddress = pc::FarAddress{block.segment + kBlockParagraphs, block.offset};
    state_.BlockOffset = 0;
    UpdateBlockLimit();
  } else if (const Routine* sound_end = state_.SoundEndRoutine) {
    (*sound_end)();
  }
}

void Transport::SetSpeed(std::uint16_t speed) {
  state_.Speed = speed;
  // Factor 255, not 256: at Speed = TimerRate the position advances 255/256 byte a tick.
  const double step = static_cast<double>(speed) / static_cast<double>(state_.TimerRate.load()) * 255.0;
  state_.Step = static_cast<std::uint16_t>(RoundHalfAway(step));  // one store: whole for a tick
}

void Transport::SetSoundLength(std::int32_t length) {
  InterruptsHeldOff held(machine_);
  state_.SoundLength = length;
  UpdateBlockLimit();
}

void Transport::ChooseSpeed(std::uint16_t speed) {
  state_.Speed = speed;
  settings.DefaultSpeed = speed;
}

void Transport::CopySettings(std::uint16_t speed, std::uint16_t repeat_count, bool skip_old_clock) {
  InterruptsHeldOff held(machine_);
  if (speed != 0) {
    ChooseSpeed(speed);
  } else {
    state_.Speed = settings.DefaultSpeed.load();
  }
  state_.RepeatCount = repeat_count;
  state_.SkipOldClock = skip_old_clock;
}

void Transport::SetDeviceRoutines(const ByteRoutine& output, const Routine& off) {
  InterruptsHeldOff held(machine_);  // a tick sees the old pair or the new one, never a mix
  state_.OutputRoutine = &output;
  state_.OffRoutine = &off;
}

}  // namespace vox
