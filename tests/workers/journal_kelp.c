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
 * The worker also asks the daemon for its parent's end: a worker whose
 * master was killed ends instead of waiting for ever. */
#include <fcntl.h>
#include <pvm3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define TAG_TIDS 1
#define TAG_JOB 2
#define TAG_PARENT_GONE 0x7fff0101

static int tids[257];
static double job[10000];
static char line[10000 * 26 + 2];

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
  int parent = pvm_parent(), mytid = pvm_mytid();
  int n = 0, me = -1, i, fd = -1;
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
  if (parent < 0 || mytid < 0) goto out;
  pvm_notify(PvmTaskExit, TAG_PARENT_GONE, 1, &parent);
  if (pvm_recv(parent, TAG_TIDS) < 0) goto out;
  pvm_upkint(&n, 1, 1);
  if (n < 1 || n > 257) goto out;
  pvm_upkint(tids, n, 1);
  for (i = 0; i < n; i++)
    if (tids[i] == mytid) me = i;

  for (;;) {
    int flag = 0, count = 0, two = 2, bytes, tag, src;
    double result[2] = {0.0, 0.0};
    const int buf = pvm_recv(-1, -1);
    if (buf < 0) break;
    pvm_bufinfo(buf, &bytes, &tag, &src);
    if (tag == TAG_PARENT_GONE) break;
    if (tag != TAG_JOB || src != parent) continue;
    pvm_upkint(&flag, 1, 1);
    if (flag == 0) break; /* stop notice */
    pvm_upkint(&count, 1, 1);
    if (count < 2 || count > 10000) break;
    pvm_upkdouble(job, count, 1);
    if (fd >= 0) log_job(fd, count);
    result[0] = job[1];
    for (i = 1; i <= count; i++) result[1] += i * job[i - 1];
    if (delay + step * me > 0) {
      long ms = delay + step * me;
      struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
      nanosleep(&t, NULL);
    }
    pvm_initsend(PvmDataDefault);
    pvm_pkint(&me, 1, 1);
    pvm_pkint(&two, 1, 1);
    pvm_pkdouble(result, 2, 1);
    pvm_send(parent, TAG_JOB);
  }
out:
  pvm_exit();
  return 0;
}
