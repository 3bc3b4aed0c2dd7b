// The job time limit (job_limit.cpp). Private to the master's library.
#pragma once

#include <optional>

namespace communicate::detail {

// For the specified programs: with a limit (seconds, positive), the queue
// kills a member that holds one job longer; nothing (nullopt) changes
// nothing. Once per process: later calls do nothing.
void use_job_time_limit(std::optional<double> seconds);

}  // namespace communicate::detail
