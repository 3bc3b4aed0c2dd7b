/* A worker that keeps only the contract, on plain PVM, for the journal's
 * tests and benchmark. Built as "kelp" (and as "other", a second program of
 * the same kind) into a folder of its own that a daemon names as ep=.
 *
 * Result of a job x(1..n): fitness x(2), figure number the sum of p * x(p),
 * so the answer depends on the job's reals only.
 *
 * JOURNAL_KELP (passed through PVM_EXPORT) holds words:
 *   delay=MS  step=MS   sleep MS + STEP * member index before each answer
 *   log=FILE            append one line per job received: its reals
 * Each log line goes out in one write to a file opened for appending, so
 * the lines of all members stay whole.
 *
 * The worker also asks the daemon for its parent's end, and every receive,
 * the task-id list's too, also takes that notice: a worker whose master was
 * killed, even while it was still spawning, ends instead of waiting for
 * ever. */
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "contract.h"

static int tids[CONTRACT_MAX_MEMBERS];
static double job[CONTRACT_MAX_REALS];
static char line[CONTRACT_MAX_REALS * 26 + 2];

static long word(const char* spec, const char* name) {
  const char* p = spec ? strstr(spec, name) : NULL;
  return p ? atol(p + strlen(name)) : 0;
}

static void log_job(int fd, int count) {
  size_t n = 0;
  int i;
  for (i = 0; i < count; i++)
    n += (size_t)snprintf(line + n, sizeof line - n, i ? " %.17g" : "%.17g", job[i]);
  line[n++] = '\n';
  if (write(fd, line, n) < 0) exit(1);
}

int main(void) {
  const char* spec = getenv("JOURNAL_KELP");
  int parent = pvm_parent();
  int n = 0, me, count = 0, fd = -1;
  long delay = word(spec, "delay="), step = word(spec, "step=");
  const char* log = spec ? strstr(spec, "log=") : NULL;

  if (log) {
    char path[4096];
    size_t len = strcspn(log + 4, " ");
    if (len >= sizeof path) return 1;
    memcpy(path, log + 4, len);
    path[len] = '\0';
    fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return 1;
  }
  if (parent < 0 || pvm_mytid() < 0) goto out;
  contract_watch_parent(parent);
  me = contract_take_tids(parent, CONTRACT_TAG_PARENT_GONE, tids, &n);
  if (n == 0) goto out;

  while (contract_take_job(parent, CONTRACT_TAG_PARENT_GONE, job, &count) > 0 && count >= 2) {
    if (fd >= 0) log_job(fd, count);
    if (delay + step * me > 0) {
      long ms = delay + step * me;
      struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
      nanosleep(&t, NULL);
    }
    contract_answer(parent, me, job[1], contract_known_figure(job, count));
  }
out:
  pvm_exit();
  return 0;
}
