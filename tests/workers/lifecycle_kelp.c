/* A worker that keeps only the contract, on plain PVM, and does not watch
 * its parent: a master that is gone leaves it waiting, or computing, for
 * ever. For the tests and the benchmark of PLASMA_END_WITH_MASTER and
 * PLASMA_REPLACE_LOST. Built as "kelp" into a folder of its own.
 *
 * Result of a job x(1..n): fitness x(2), figure number the sum of p * x(p),
 * so the answer depends on the job's reals only, not on who computes it.
 *
 * LIFECYCLE_KELP (passed through PVM_EXPORT) holds words:
 *   delay=MS   sleep MS before each answer
 *   hold=V     a first job whose x(2) is V is never answered: the worker
 *              waits to be killed (the job, sent again, is answered)
 *   log=FILE   append one line per event, in one write each:
 *              "start HOST PID TID" once the task-id list is in,
 *              "job HOST PID TID ME X2" for every job received
 * HOST is TESTBED_HOST (0 off the test bed). */
#include <fcntl.h>
#include <pvm3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define TAG_TIDS 1
#define TAG_JOB 2

static int tids[257];
static double job[10000];

static const char* word(const char* spec, const char* name) {
  const char* p = spec ? strstr(spec, name) : NULL;
  return p ? p + strlen(name) : NULL;
}

static void log_line(const char* file, const char* line) {
  int fd;
  if (file == NULL) return;
  fd = open(file, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  if (write(fd, line, strlen(line)) < 0) {
  }
  close(fd);
}

int main(void) {
  const char* spec = getenv("LIFECYCLE_KELP");
  const char* host = getenv("TESTBED_HOST");
  const char* delay_word = word(spec, "delay=");
  const long delay = delay_word ? atol(delay_word) : 0;
  const char* hold_word = word(spec, "hold=");
  int first = 1;
  char file[4096] = "", line[512];
  const char* log_word = word(spec, "log=");
  int mytid = pvm_mytid(), parent = pvm_parent(), n = 0, me = -1, i;
  if (log_word) {
    size_t len = strcspn(log_word, " ");
    if (len >= sizeof file) len = sizeof file - 1;
    memcpy(file, log_word, len);
    file[len] = '\0';
  }
  if (!host) host = "0";
  if (mytid < 0 || parent < 0 || pvm_recv(parent, TAG_TIDS) < 0) goto out;
  pvm_upkint(&n, 1, 1);
  if (n < 1 || n > 257) goto out;
  pvm_upkint(tids, n, 1);
  for (i = 0; i < n; i++)
    if (tids[i] == mytid) me = i;
  snprintf(line, sizeof line, "start %s %d %d\n", host, (int)getpid(), mytid);
  log_line(log_word ? file : NULL, line);

  for (;;) {
    int flag = 0, count = 0, two = 2, p;
    double result[2] = {0, 0};
    if (pvm_recv(parent, TAG_JOB) < 0) break;
    pvm_upkint(&flag, 1, 1);
    if (flag == 0) break;
    pvm_upkint(&count, 1, 1);
    if (count < 2 || count > 10000) break;
    pvm_upkdouble(job, count, 1);
    snprintf(line, sizeof line, "job %s %d %d %d %g\n", host, (int)getpid(), mytid, me, job[1]);
    log_line(log_word ? file : NULL, line);
    if (first && hold_word && atof(hold_word) == job[1])
      for (;;) pause();
    first = 0;
    if (delay > 0) {
      struct timespec ts = {delay / 1000, (delay % 1000) * 1000000L};
      while (nanosleep(&ts, &ts) != 0) {
      }
    }
    result[0] = job[1];
    for (p = 1; p <= count; ++p) result[1] += p * job[p - 1];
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
