// PLASMA_ERROR_STATUS=1 in the master's environment: the endings after an
// error record exit with error_exit_status and repeat the record on standard
// error, for batch systems, which take status 0 for a job that succeeded.
#include "communicate/master.h"
#include "master_start.h"

namespace communicate {

void use_error_status() {
  // One reading of every PLASMA_* setting (master_start.cpp) turns it on.
  detail::environment_settings();
}

}  // namespace communicate
