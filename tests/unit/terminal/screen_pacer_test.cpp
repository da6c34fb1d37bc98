// The frame pacer's decisions on a clock of the test's own.
#include "platform/host/terminal/screen_pacer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using host::ScreenPacer;
using namespace std::chrono_literals;
using At = ScreenPacer::At;

const ScreenPacer::Clock::time_point kStart = ScreenPacer::Clock::time_point{} + 100s;

TEST(ScreenPacer, Decisions) {
  struct Case {
    const char* what;
    ScreenPacer::Duration since_input;  // before the decision
    ScreenPacer::Duration since_frame;
    At at;
    bool due;
    std::chrono::milliseconds chunk;
  };
  const Case cases[] = {
      {"responsive: every wait draws", 100ms, 1ms, At::kWait, true, 50ms},
      {"responsive: a safe point within a sixtieth", 100ms, 10ms, At::kSafePoint, false, 50ms},
      {"responsive: a safe point after a sixtieth", 100ms, 17ms, At::kSafePoint, true, 50ms},
      {"responsive until a second after input", 999ms, 17ms, At::kSafePoint, true, 50ms},
      {"steady: a wait before the interval", 2s, 300ms, At::kWait, false, 333ms},
      {"steady: a wait a little early", 2s, 320ms, At::kWait, true, 333ms},
      {"steady: a wait after the interval", 2s, 340ms, At::kWait, true, 333ms},
      {"steady: a safe point at the interval waits for the chunk's end", 2s, 340ms, At::kSafePoint, false, 333ms},
      {"steady: a safe point when no wait came for long", 2s, 500ms, At::kSafePoint, true, 333ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScreenPacer pacer;
    const auto now = kStart + 10s;
    pacer.Input(now - c.since_input);
    pacer.Shown(now - c.since_frame);
    EXPECT_EQ(pacer.Due(now, c.at), c.due);
    EXPECT_EQ(pacer.Chunk(now), c.chunk);
  }
  // A repaint is due at once, whatever the time; the frame shown ends it.
  ScreenPacer pacer;
  pacer.Input(kStart);
  pacer.Shown(kStart + 5s);
  pacer.RepaintNow();
  EXPECT_TRUE(pacer.Due(kStart + 5s, At::kSafePoint));
  pacer.Shown(kStart + 5s);
  EXPECT_FALSE(pacer.Due(kStart + 5s + 1ms, At::kSafePoint));
  // A presenter polled in the waits keeps the short chunks.
  pacer.SetAlwaysResponsive(true);
  EXPECT_EQ(pacer.Chunk(kStart + 60s), 50ms);
}

// The paced foreground with nothing typed: a chunk of work (its first safe point polls at once,
// a refresh of the status line comes later in it), then a wait until the chunk's deadline. Each
// wait must draw, so that every frame shows a whole chunk of work: 3 frames a second, none of
// them a copy of the one before.
TEST(ScreenPacer, ASteadyFrameEndsEveryChunk) {
  ScreenPacer pacer;
  pacer.Input(kStart);
  pacer.Shown(kStart + 2s - ScreenPacer::kSteadyChunk + 600us);  // the wait of the chunk before
  std::vector<ScreenPacer::Clock::time_point> frames;
  for (int chunk = 0; chunk < 30; ++chunk) {
    const auto begin = kStart + 2s + chunk * ScreenPacer::kSteadyChunk;
    const auto jitter = std::chrono::microseconds((chunk * 7919) % 900);  // a loaded machine
    for (const auto at : {begin + jitter, begin + 300us + jitter}) {
      if (pacer.Due(at, At::kSafePoint)) {
        frames.push_back(at);
        pacer.Shown(at);
      }
    }
    const auto wait = begin + 600us + jitter;
    if (pacer.Due(wait, At::kWait)) {
      frames.push_back(wait);
      pacer.Shown(wait);
    } else {
      ADD_FAILURE() << "chunk " << chunk << " ended without a frame";
    }
  }
  EXPECT_EQ(frames.size(), 30u);
}

}  // namespace
