// PLASMA_END_WITH_MASTER and PLASMA_REPLACE_LOST, read once.
#include <cstdlib>
#include <string>

#include "lifecycle.h"
#include "records/records.h"

namespace communicate::detail {

namespace {

// Unset, empty and "0" all give false. The match is exact, so "01" or "yes" ends the program.
bool switch_from_environment(const char* name) {
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0' || std::string(text) == "0") return false;
  if (std::string(text) == "1") return true;
  records::end_fatal(std::string(name) + "=" + text + ": not one of 0, 1");
}

}  // namespace

const lifecycle_settings& lifecycle_from_environment() {
  // Braced values are evaluated left to right, so a refused first variable ends the program before
  // the second is read.
  static const lifecycle_settings settings{switch_from_environment("PLASMA_END_WITH_MASTER"),
                                           switch_from_environment("PLASMA_REPLACE_LOST")};
  return settings;
}

}  // namespace communicate::detail
