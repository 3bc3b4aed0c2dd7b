// The progress display of a long run: a status line on a terminal, or plain
// timestamped lines for a log (master_settings::progress, PLASMA_PROGRESS).
// It listens to the job queue (communicate/queue_events.h) and is its timer,
// and writes only to standard error; standard output, the files and the
// messages between tasks are the same with it as without it. Private to the
// master's library and the evaluator.
#pragma once

#include <cstdint>

#include "communicate/settings.h"

namespace communicate::detail {
struct queue_parties;
}

namespace communicate::progress {

// The specified programs (called once, by start_specified_master): a
// display that shows something (lines; automatic on a terminal) is added to
// x_cque_c's queue; off adds nothing.
void start(progress_mode setting);

// The master object: the display, as the setting says, takes part in the
// farm's own queue (nothing for off); detach takes it out again. One farm
// at a time per process, and the display is one.
void attach(progress_mode setting, detail::queue_parties& parties);
void detach(detail::queue_parties& parties);

// The generation the evaluator is about to hand to the queue: g (1-based)
// of n generations. A master that does not say so gets "generation g".
void generation(std::int32_t g, std::int32_t n);

}  // namespace communicate::progress
