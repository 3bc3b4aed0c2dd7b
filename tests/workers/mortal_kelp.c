/* A worker built as "kelp" for whole runs of timing_driver in which members
 * end. It keeps the worker side of the job protocol with plain PVM calls:
 *   tag 1: count, task ids              -> member index = own position
 *   tag 2: flag (0 = stop), count, reals -> member index, 2, fitness, figure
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
#include <pvm3.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int tids[257];
static double job[10000];

static int said(const char* what, const char* key, double* value) {
  const char* p = what ? strstr(what, key) : NULL;
  if (p == NULL) return 0;
  *value = atof(p + strlen(key));
  return 1;
}

int main(void) {
  const int mytid = pvm_mytid(), parent = pvm_parent();
  const char* what = getenv("DEATHS_KELP");
  int n = 0, me = -1, first = 1;
  double v = 0;
  if (mytid < 0 || parent < 0) return 1;
  pvm_recv(parent, 1);
  pvm_upkint(&n, 1, 1);
  if (n < 1 || n > 257) return 1;
  pvm_upkint(tids, n, 1);
  for (int i = 0; i < n; ++i)
    if (tids[i] == mytid) me = i;

  for (;;) {
    int flag = 0, count = 0, two = 2;
    double result[2] = {0, 0};
    pvm_recv(parent, 2);
    pvm_upkint(&flag, 1, 1);
    if (flag == 0) break;
    pvm_upkint(&count, 1, 1);
    if (count < 2 || count > 10000) return 1;
    pvm_upkdouble(job, count, 1);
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

    result[0] = job[1];
    for (int p = 1; p <= count; ++p) result[1] += p * job[p - 1];
    pvm_initsend(PvmDataDefault);
    pvm_pkint(&me, 1, 1);
    pvm_pkint(&two, 1, 1);
    pvm_pkdouble(result, 2, 1);
    pvm_send(parent, 2);
  }
  pvm_exit();
  return 0;
}
