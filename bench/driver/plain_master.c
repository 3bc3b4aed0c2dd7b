/* The plainest master PVM allows for timing_driver's work: 48 spawns of kelp,
 * one per call on this host, the task-id list multicast with tag 1, 48 jobs
 * of 20 reals with tag 2, 48 results collected, 48 stop notices. Prints the
 * seconds spent spawning and dispatching (the rest), as
 *   spawn=S dispatch=D
 */
#include <pvm3.h>
#include <stdio.h>
#include <string.h>
#include <time.h>

#define NPROC 48
#define NIN 20

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(void) {
  static int tids[NPROC];
  static double jobs[NPROC * NIN], results[NPROC * 2];
  int nhost, narch, i;
  struct pvmhostinfo* hosts;
  char host[256];

  double t0 = now();
  if (pvm_mytid() < 0) return 1;
  if (pvm_config(&nhost, &narch, &hosts) < 0 || nhost < 1) return 1;
  strncpy(host, hosts[0].hi_name, sizeof host - 1);
  host[sizeof host - 1] = 0;
  for (i = 0; i < NPROC; ++i) {
    if (pvm_spawn("kelp", NULL, PvmTaskHost, host, 1, &tids[i]) != 1) {
      pvm_exit();
      return 1;
    }
  }
  double t1 = now();

  int n = NPROC, count = NIN, flag = 1, stop = 0;
  pvm_initsend(PvmDataDefault);
  pvm_pkint(&n, 1, 1);
  pvm_pkint(tids, NPROC, 1);
  pvm_mcast(tids, NPROC, 1);
  for (i = 0; i < NPROC * NIN; ++i) jobs[i] = 1.0 + i;
  for (i = 0; i < NPROC; ++i) {
    pvm_initsend(PvmDataDefault);
    pvm_pkint(&flag, 1, 1);
    pvm_pkint(&count, 1, 1);
    pvm_pkdouble(&jobs[i * NIN], NIN, 1);
    pvm_send(tids[i], 2);
  }
  for (i = 0; i < NPROC; ++i) {
    int who, got;
    pvm_recv(-1, 2);
    pvm_upkint(&who, 1, 1);
    pvm_upkint(&got, 1, 1);
    if (who < 0 || who >= NPROC || got != 2) return 1;
    pvm_upkdouble(&results[who * 2], 2, 1);
  }
  for (i = 0; i < NPROC; ++i) {
    pvm_initsend(PvmDataDefault);
    pvm_pkint(&stop, 1, 1);
    pvm_send(tids[i], 2);
  }
  double t2 = now();
  pvm_exit();
  printf("spawn=%.6f dispatch=%.6f\n", t1 - t0, t2 - t1);
  return 0;
}
