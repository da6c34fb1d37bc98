#pragma once
// RealtimeKit, the system bus's service that lends a higher priority to the threads of a
// desktop user who may not set it alone (no CAP_SYS_NICE, RLIMIT_NICE at its default): the
// sound server itself gets its priority that way, and the thread that feeds it asks the same.
#include <string>

#include <sys/types.h>

namespace host {

// Asks RealtimeKit to put thread `thread` of this process at nice level `nice`; waits for its
// answer at most half a second. False, and *why, when there is no system bus, no such service,
// or it refuses.
bool AskRealtimeKitForNice(pid_t thread, int nice, std::string* why);

}  // namespace host
