/*
 * Points the standard error descriptor at an unnamed file while pvm_mytid runs, restores it, then
 * copies the held text back, without libpvm's lines when the join failed.
 */
#include "pvm_join.h"

#include <pvm3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace communicate::detail {

int join_pvm_quietly() {
  std::fflush(stderr);
  // An unnamed file, not a pipe: nothing written to it can block.
  std::FILE* kept = std::tmpfile();
  const int saved = kept ? dup(STDERR_FILENO) : -1;
  if (saved < 0 || dup2(fileno(kept), STDERR_FILENO) < 0) {
    if (saved >= 0) close(saved);
    if (kept) std::fclose(kept);
    return pvm_mytid();
  }
  const int tid = pvm_mytid();
  std::fflush(stderr);
  dup2(saved, STDERR_FILENO);
  close(saved);
  std::rewind(kept);
  char line[4096];
  // A line over 4095 characters comes in pieces: the first is tested, and the rest are kept or
  // dropped with it.
  bool line_start = true, dropping = false;
  while (std::fgets(line, sizeof line, kept)) {
    if (line_start) dropping = tid < 0 && std::strncmp(line, "libpvm [", 8) == 0;
    if (!dropping) std::fputs(line, stderr);
    line_start = std::strchr(line, '\n') != nullptr;
  }
  std::fflush(stderr);
  std::fclose(kept);
  return tid;
}

}  // namespace communicate::detail
