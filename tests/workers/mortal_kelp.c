/* A worker built as "kelp" for whole runs of timing_driver in which members
 * end. It keeps the worker side of the job protocol with plain PVM calls
 * (contract.h).
 * Result of a job x(1..20): fitness x(2), figure number the sum of p * x(p).
 * DEATHS_KELP (passed through PVM_EXPORT) says who ends, blank-separated:
 *   exit=K    member K exits on its first job, without answering
 *   kill=K    member K is killed by SIGKILL on its first job
 *   poison=V  every member exits on a job whose x(2) is V (after its time,
 *             when slow)
 *   stall=V   every member stops answering on a job whose x(2) is V: it
 *             waits until it is killed
 *   slow=S    member K takes (K mod 4 + 1) * S seconds over each job, so
 *             that results come in over a while */
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "contract.h"

static int tids[CONTRACT_MAX_MEMBERS];
static double job[CONTRACT_MAX_REALS];

static int said(const char* what, const char* key, double* value) {
  const char* p = what ? strstr(what, key) : NULL;
  if (p == NULL) return 0;
  *value = atof(p + strlen(key));
  return 1;
}

int main(void) {
  const int parent = pvm_parent();
  const char* what = getenv("DEATHS_KELP");
  int n = 0, me, first = 1, count = 0;
  double v = 0;
  if (pvm_mytid() < 0 || parent < 0) return 1;
  me = contract_take_tids(parent, 0, tids, &n);
  if (n == 0) return 1;

  while (contract_take_job(parent, 0, job, &count) > 0) {
    if (count < 2) return 1;
    if (first && said(what, "exit=", &v) && (int)v == me) _exit(1);
    if (first && said(what, "kill=", &v) && (int)v == me) raise(SIGKILL);
    if (said(what, "stall=", &v) && job[1] == v)
      for (;;) pause();
    first = 0;
    if (said(what, "slow=", &v) && v > 0) {
      const double s = (me % 4 + 1) * v;
      struct timespec ts = {(time_t)s, (long)((s - (time_t)s) * 1e9)};
      while (nanosleep(&ts, &ts) != 0) {
      }
    }
    if (said(what, "poison=", &v) && job[1] == v) _exit(1);
    contract_answer(parent, me, job[1], contract_known_figure(job, count));
  }
  pvm_exit();
  return 0;
}
