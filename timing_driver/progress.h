// The progress display of a long run: a status line on a terminal, or plain
// timestamped lines for a log, chosen by PLASMA_PROGRESS (auto, lines, off).
// It watches the job queue through its events (communicate/queue_events.h)
// and writes only to standard error; standard output, the files and the
// messages between tasks are the same with it as without it.
#pragma once

#include <cstdint>

namespace timing_driver::progress {

// Reads PLASMA_PROGRESS, once per process. A value other than auto, lines,
// off or empty ends the program (diagnostic on standard error, status 1);
// a display that shows something is added as an observer of the job queue.
void start();

// The generation the evaluator is about to hand to the queue: g of n
// generations, g numbered as the report's gen= (0 for the first).
void generation(std::int32_t g, std::int32_t n);

}  // namespace timing_driver::progress
