#pragma once
// The transport: the play state of one sample shared by the timer interrupt and the
// foreground, the engine settings, the device codes, and the operations that move and report
// the play position and turn a speed into a per-tick step.
#include <atomic>
#include <cstdint>

#include "platform/machine/far_address.h"

namespace pc {
class Machine;
}

namespace vox {

// A field shared by the timer interrupt (on the audio thread) and the foreground. Plain reads
// and writes are relaxed atomic loads and stores: each store is whole with respect to a tick,
// and the interrupt flag orders the multi-field updates. There is no read-modify-write: code
// that updates a field from itself runs where no tick can interleave (inside the tick, or with
// the timer interrupt held off).
template <class T>
class TickShared {
 public:
  constexpr TickShared() : value_(T{}) {}
  constexpr TickShared(T value) : value_(value) {}  // NOLINT: reads like the plain field it stands for
  TickShared(const TickShared&) = delete;
  TickShared& operator=(const TickShared&) = delete;

  operator T() const { return value_.load(std::memory_order_relaxed); }  // NOLINT
  TickShared& operator=(T value) {
    value_.store(value, std::memory_order_relaxed);
    return *this;
  }
  T load() const { return value_.load(std::memory_order_relaxed); }

 private:
  std::atomic<T> value_;
};

// A procedure slot's value: a routine of a module, called without allocation. Slots hold a
// pointer to one of these, so that storing a slot is one atomic store.
struct Routine {
  void (*run)(void* owner);
  void* owner;
  const char* name;
  void operator()() const { run(owner); }
};

// An output routine: takes one sample byte.
struct ByteRoutine {
  void (*run)(void* owner, std::uint8_t value);
  void* owner;
  const char* name;
  void operator()(std::uint8_t value) const { run(owner, value); }
};

template <auto Method, class Owner>
constexpr Routine MakeRoutine(Owner* owner, const char* name) {
  return Routine{[](void* o) { (static_cast<Owner*>(o)->*Method)(); }, owner, name};
}

template <auto Method, class Owner>
constexpr ByteRoutine MakeByteRoutine(Owner* owner, const char* name) {
  return ByteRoutine{[](void* o, std::uint8_t value) { (static_cast<Owner*>(o)->*Method)(value); }, owner, name};
}

// The output device selector.
using DeviceCode = std::uint16_t;
inline constexpr DeviceCode kDeviceSpeaker = 0;
inline constexpr DeviceCode kDeviceFirstPrinter = 1;  // COVOX on LPT1..LPT4
inline constexpr DeviceCode kDeviceLastPrinter = 4;
inline constexpr DeviceCode kDeviceBlaster = 5;
inline constexpr DeviceCode kDeviceMute = 7;
inline constexpr DeviceCode kDeviceFirstPort = 21;  // a DAC on the I/O port of that number
inline constexpr DeviceCode kDeviceLastPort = 1023;
// The port written by the devices that write through none of their own (speaker, Sound
// Blaster, mute) and by printer codes when no printer port is there.
inline constexpr std::uint16_t kFallbackDevicePort = 0x301;

// The play state. Every field is shared with the timer interrupt; see TickShared.
struct TransportState {
  TickShared<pc::FarAddress> SoundStart;       // first byte of the sample
  TickShared<std::int32_t> SoundLength;        // bytes
  TickShared<std::uint16_t> Speed;             // Hz: sample bytes per second wanted
  TickShared<std::uint16_t> TimerRate;         // Hz of the timer interrupt; never 0 once initialised
  TickShared<std::uint16_t> Divisor;           // PIT channel 0 divisor; 0 after ResetTimer
  TickShared<std::uint16_t> SavedDivisor;      // programmed again on resume
  TickShared<std::uint16_t> Step;              // advance per tick, 8.8 fixed point
  TickShared<std::uint8_t> StepFraction;       // position below one byte; never reset
  TickShared<std::uint16_t> ClockAccumulator;  // running sum of Divisor, one addition a tick
  TickShared<pc::FarAddress> BlockAddress;     // start of the current 64 KB block
  TickShared<std::int32_t> BlockBase;          // sample position where the block starts
  TickShared<std::uint16_t> BlockOffset;       // play position within the block
  TickShared<std::uint16_t> BlockLimit;        // bytes of the block available for play, 6..65535
  TickShared<bool> Playing;                    // TimerTick installed, PIT at TimerRate
  TickShared<bool> Paused;
  TickShared<bool> Ended;                 // set once, never cleared; the main loop ends on it
  TickShared<bool> SkipOldClock;          // false: chain the old timer handler (~18.2 Hz)
  TickShared<std::uint16_t> RepeatCount;  // plays left; 0 = endless
  TickShared<DeviceCode> Device;
  TickShared<std::uint16_t> DevicePort;
  TickShared<bool> InHandler;  // a TimerTick body runs (re-entry guard)
  TickShared<const ByteRoutine*> OutputRoutine{nullptr};
  TickShared<const Routine*> OffRoutine{nullptr};
  TickShared<const Routine*> BlockEndRoutine{nullptr};
  TickShared<const Routine*> SoundEndRoutine{nullptr};
  TickShared<pc::FarAddress> OldTimerVector;  // interrupt 08h as InstallTimerHandler found it
};

// Engine settings with their initial values. Shared with the tick: the Sound Blaster's off
// routine, which StopPlayback may run inside a tick, writes MaxTimerRate.
struct EngineSettings {
  TickShared<std::uint16_t> DefaultSpeed{8007};
  TickShared<std::uint16_t> DefaultTimerRate{15909};  // divisor 75
  TickShared<std::uint16_t> ReducedTimerRate{8007};   // divisor 149
  TickShared<std::uint16_t> MaxTimerRate{44100};      // divisor 27
  TickShared<std::uint16_t> BlasterMaxRate{11025};    // divisor 108
};

// Holds the timer interrupt off for a multi-field update and puts the interrupt flag back as it
// was (like pushf/cli ... popf), so it nests inside a tick or a key action.
class InterruptsHeldOff {
 public:
  explicit InterruptsHeldOff(pc::Machine& machine);
  ~InterruptsHeldOff();
  InterruptsHeldOff(const InterruptsHeldOff&) = delete;
  InterruptsHeldOff& operator=(const InterruptsHeldOff&) = delete;

 private:
  pc::Machine& machine_;
  bool were_enabled_;
};

class Transport {
 public:
  static constexpr std::int32_t kBlockBytes = 65536;
  static constexpr std::uint32_t kBlockParagraphs = 4096;
  static constexpr std::uint16_t kMaxBlockLimit = 65535;
  static constexpr std::uint16_t kMinBlockLimit = 6;  // the tick ends a block 6 bytes early

  explicit Transport(pc::Machine& machine);
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // The play state, read by every module. The engine writes it: the operations here, and
  // Playback and the TimerPump (friends, below). Outside the engine three single fields are
  // written, each through an operation of its own: a single store is whole for a tick. Every
  // update of several fields that belong together goes through an operation here or in
  // Playback, with the timer held off. A module that only reads holds a const Transport.
  const TransportState& state() const { return state_; }
  EngineSettings settings;

  void SetEnded() { state_.Ended = true; }                                  // the keyboard hook's Esc
  void SetSkipOldClock(bool skip) { state_.SkipOldClock = skip; }           // the shell, around a child
  void SetRepeatCount(std::uint16_t count) { state_.RepeatCount = count; }  // the loader, from a VOC header

  void HomePosition();
  void SeekPosition(std::int32_t position);  // 0 < position < SoundLength
  std::int32_t CurrentPosition() const;
  void UpdateBlockLimit();
  void NextBlock();  // the block-end routine; runs inside the tick
  void SetSpeed(std::uint16_t speed);
  void SetSoundLength(std::int32_t length);
  // The speed of this sample, which also becomes the default speed (the Down key's).
  void ChooseSpeed(std::uint16_t speed);
  // The settings' part of the play state, copied in before the load: a speed of 0 keeps the
  // default speed, else it is chosen; the repeat count; whether the old clock handler is skipped.
  void CopySettings(std::uint16_t speed, std::uint16_t repeat_count, bool skip_old_clock);
  // The device's output and off routines, as one change for the tick.
  void SetDeviceRoutines(const ByteRoutine& output, const Routine& off);

  // NextBlock as a slot value, for BlockEndRoutine.
  const Routine next_block_routine = MakeRoutine<&Transport::NextBlock>(this, "NextBlock");

 private:
  friend class Playback;
  friend class TimerPump;
  // Test rigs and benchmarks set up a play state field by field.
  friend TransportState& WritableTransportState(Transport& transport) { return transport.state_; }

  pc::Machine& machine_;
  TransportState state_;
};
TransportState& WritableTransportState(Transport& transport);

}  // namespace vox
