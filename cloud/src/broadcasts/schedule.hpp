#pragma once
// Scheduled videos on the service's clock: each one goes out at its start time when its upload is
// whole (else it fails with a reason), a video without destinations ends when it has played, and
// the owner hears about it by mail a day before, an hour before, at the start and on failure, each
// mail once, with times in the zone the video was scheduled in.

#include <cstdint>
#include <string>

namespace cloud {

class Service;
struct Broadcast;

// Looks at every scheduled video once; the relays' loop calls it on each tick.
void run_schedule(Service& s);

// "Sunday, 3 January 2027, 14:00 (Europe/Berlin)": `epoch_ms` in the IANA zone `zone` (UTC when
// the zone is unknown).
std::string time_in_zone(std::int64_t epoch_ms, const std::string& zone);

// The problem with a scheduled start time at `now_ms`, or "" when it is fine: from 5 minutes to
// a month ahead.
std::string start_time_problem(std::int64_t start_ms, std::int64_t now_ms);

} // namespace cloud
