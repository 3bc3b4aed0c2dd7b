// How the specified programs take their settings: from the environment,
// read once, and served by the master's helpers that the queue calls.
// Private to the master's library (and the evaluator, which reads the
// settings before its tables and tells the progress display the number of
// generations).
#pragma once

#include "communicate/settings.h"

namespace communicate::detail {

// The PLASMA_* settings of this process, read at the first call. A value
// that is refused ends the program (records::end_fatal, its one line on
// standard error, exit status 1).
const master_settings& environment_settings();

// Once per process, before anything is spawned or sent: the settings read,
// the journal opened and locked (a file that cannot be used ends the
// program as above), the job time limit and the progress display added to
// the queue. x_sp_c and x_cque_c call it first.
void start_specified_master();

}  // namespace communicate::detail
