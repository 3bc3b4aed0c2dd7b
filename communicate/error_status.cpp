// PLASMA_ERROR_STATUS=1 in the master's environment: the endings after an
// error record exit with error_exit_status and repeat the record on standard
// error, for batch systems, which take status 0 for a job that succeeded.
#include <cstdlib>
#include <string>
#include <string_view>

#include "communicate/communicate.h"
#include "records/records.h"

namespace communicate {

void use_error_status() {
  static bool read = false;
  if (read) return;
  read = true;
  const char* text = std::getenv("PLASMA_ERROR_STATUS");
  const std::string_view value = text ? text : "";
  if (value.empty() || value == "0") return;
  if (value != "1")
    records::end_fatal("PLASMA_ERROR_STATUS=" + std::string(value) + ": not one of 0, 1");
  records::error_status(error_exit_status, "plasma error: ");
}

}  // namespace communicate
