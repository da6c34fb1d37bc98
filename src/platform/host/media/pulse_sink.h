#pragma once
// The sound card through a PulseAudio server (PipeWire's pulse server speaks the same
// protocol), with libpulse's asynchronous API: one mono float stream whose server-side buffer
// we size ourselves. `latency_ms` is the stream's whole depth (tlength), and what a key's
// sound waits behind. Without latency adjustment the server runs its sink `tlength - 2 minreq`
// ahead and takes that much from us at each of its wake-ups, then asks for it again: one round
// trip per sink period, whatever minreq is, as long as minreq is smaller. So minreq is small (a
// twenty-fifth of the depth, a millisecond at 25 ms): the sink period comes within 2 minreq of
// the depth and the server and the program wake as seldom as that depth allows. A sink that
// runs faster for another client asks us at most 25 times per depth.
//
// The server asks again only a sink period before it needs the data, so libpulse's thread
// must answer within that under load: it asks the kernel for the priority the server itself
// takes (nice -11) where the user's limits allow it, and else the desktop's RealtimeKit.
//
// If the server goes away while playing, a thread on the monotonic clock asks for the frames
// from then on, as the null sink does: the program plays on silently at the same pace, and
// Problem() says why.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "platform/host/sound/audio_sink.h"

namespace host {

class NullSink;

// Fill runs on libpulse's thread, or on the stand-in's once the server is gone; never on two.
class PulseSink : public AudioSink {
 public:
  struct BufferAttributes {
    std::uint32_t tlength_bytes;
    std::uint32_t minreq_bytes;
    std::uint32_t prebuf_bytes;
  };
  // The stream's buffer for a depth of `latency_ms` at `rate_hz` (float mono frames).
  static BufferAttributes BufferFor(std::uint32_t rate_hz, std::uint32_t latency_ms);

  // Connects to this session's server (it never starts one) and waits at most a second for it
  // to answer. On failure returns nullptr and one line of the reason in *reason.
  static std::unique_ptr<PulseSink> Open(std::uint32_t rate_hz,
                                         std::uint32_t latency_ms,
                                         Fill fill,
                                         std::string* reason);
  ~PulseSink() override;  // Stop()
  PulseSink(const PulseSink&) = delete;
  PulseSink& operator=(const PulseSink&) = delete;

  // Opens the stream: the server's first request follows a round trip later.
  void Start() override;
  // Closes the stream and the connection; no fill runs after this.
  void Stop() override;
  AudioSinkKind kind() const override { return AudioSinkKind::kPulse; }
  // "pulse (pulseaudio 16.1)", "pulse (PulseAudio (on PipeWire 0.3.65) 15.0.0)"
  std::string Describe() const override { return "pulse (" + server_ + ")"; }
  // Why the sink plays silently, if it does; empty while the server plays.
  std::string Problem() const override;

  struct Connection;  // libpulse's objects and their callbacks

 private:
  PulseSink() = default;
  void OnWritable(std::size_t bytes);   // libpulse's thread
  bool raised_priority_ = false;        // libpulse's thread: tried once
  std::thread priority_asker_;          // made on libpulse's thread, joined by Stop after it
  void OnLost(const std::string& why);  // libpulse's thread, or Start; with libpulse's lock held
  void MakeStandIn();                   // with libpulse's lock held

  std::uint32_t rate_hz_ = 0;
  BufferAttributes attributes_{};
  Fill fill_;
  std::string server_;
  std::unique_ptr<Connection> connection_;
  bool started_ = false;  // libpulse's lock
  std::atomic<bool> lost_{false};
  std::unique_ptr<NullSink> stand_in_;  // made on libpulse's thread when the server goes; ended after it
  mutable std::mutex problem_mutex_;
  std::string problem_;  // guarded by problem_mutex_
};

}  // namespace host
