// Opens the journal named by PLASMA_JOURNAL as a master does before its
// first spawn or job, then ends: the master's reading of the file (what it
// keeps, drops, cuts back or refuses) without a daemon.
#include <cstdlib>

#include "journal.h"

int main() {
  const char* path = std::getenv("PLASMA_JOURNAL");
  communicate::journal::open_for_queue(path ? path : "");
  return 0;
}
