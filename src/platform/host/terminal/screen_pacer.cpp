#include "platform/host/terminal/screen_pacer.h"

namespace host {

namespace {
// A wait may start a little early (the chunk's deadline is met to the millisecond, the frame's
// time is taken after the drawing): a steady frame is due at a wait from this much before the
// interval is up, so that it goes out with this chunk's end and not the next one's.
constexpr ScreenPacer::Duration kWaitSlack = ScreenPacer::kFrameInterval;
}  // namespace

bool ScreenPacer::Due(Clock::time_point now, At at) const {
  if (repaint_) return true;
  const Duration since = now - last_frame_;
  if (Responsive(now)) return at == At::kWait || since >= kFrameInterval;
  if (at == At::kWait) return since >= kSteadyFrameInterval - kWaitSlack;
  return since >= kSteadyFrameInterval + kSteadyFrameInterval / 2;
}

}  // namespace host
