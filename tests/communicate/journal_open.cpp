// Opens the journal named by PLASMA_JOURNAL as a master does before its
// first spawn or job, then ends: the master's reading of the file (what it
// keeps, drops, cuts back or refuses) without a daemon.
#include "journal.h"

int main() {
  communicate::journal::open_from_environment();
  return 0;
}
