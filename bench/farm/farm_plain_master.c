/* The plainest C master that PVM allows for the same work as farm_layer_master:
 * 48 spawns of plain_worker (one call per task, on this host by name), one multicast
 * of the task-id list, 50 generations of 48 and of 100 jobs of 20 reals with
 * a dynamic queue, then the stop notices. Prints the same figures as
 * farm_layer_master: wall-clock and own processor seconds of each phase. */
#include <pvm3.h>
#include <stdio.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#define NPROC 48
#define GENS 50
#define REALS 20

static double data[100 * REALS], results[100 * 2];
static int tids[NPROC], current[NPROC];

static double clock_of(clockid_t id) {
  struct timespec ts;
  clock_gettime(id, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}
static double now(void) { return clock_of(CLOCK_MONOTONIC); }
static double cpu(void) { return clock_of(CLOCK_PROCESS_CPUTIME_ID); }

static void send_job(int tid, int job) {
  int flag = 1, count = REALS;
  pvm_initsend(PvmDataDefault);
  pvm_pkint(&flag, 1, 1);
  pvm_pkint(&count, 1, 1);
  pvm_pkdouble(&data[job * REALS], REALS, 1);
  pvm_send(tid, 2);
}

static void generation(int njobs) {
  int i, next = 0, pending = 0;
  for (i = 0; i < NPROC; i++) {
    current[i] = next;
    send_job(tids[i], next++);
    pending++;
  }
  while (pending > 0) {
    int who, count;
    pvm_recv(-1, 2);
    pvm_upkint(&who, 1, 1);
    pvm_upkint(&count, 1, 1);
    pvm_upkdouble(&results[current[who] * count], count, 1);
    pending--;
    if (next < njobs) {
      current[who] = next;
      send_job(tids[who], next++);
      pending++;
    }
  }
}

int main(void) {
  char host[256];
  int i, g, n = NPROC, stop = 0;
  double t, c, spawn, q48, q100, cpu_spawn, cpu_q48, cpu_q100;
  for (i = 0; i < 100 * REALS; i++) data[i] = (i + 1) * 0.5;
  gethostname(host, sizeof host);

  t = now();
  c = cpu();
  for (i = 0; i < NPROC; i++)
    if (pvm_spawn("plain_worker", NULL, PvmTaskHost, host, 1, &tids[i]) != 1) {
      fprintf(stderr, "spawn failed: %d\n", tids[i]);
      return 1;
    }
  pvm_initsend(PvmDataDefault);
  pvm_pkint(&n, 1, 1);
  pvm_pkint(tids, NPROC, 1);
  pvm_mcast(tids, NPROC, 1);
  spawn = now() - t;
  cpu_spawn = cpu() - c;

  t = now();
  c = cpu();
  for (g = 0; g < GENS; g++) generation(48);
  q48 = now() - t;
  cpu_q48 = cpu() - c;
  t = now();
  c = cpu();
  for (g = 0; g < GENS; g++) generation(100);
  q100 = now() - t;
  cpu_q100 = cpu() - c;

  for (i = 0; i < NPROC; i++) {
    pvm_initsend(PvmDataDefault);
    pvm_pkint(&stop, 1, 1);
    pvm_send(tids[i], 2);
  }
  fprintf(stderr, "spawn %.6f q48 %.6f q100 %.6f cpu_spawn %.6f cpu_q48 %.6f cpu_q100 %.6f\n",
          spawn, q48, q100, cpu_spawn, cpu_q48, cpu_q100);
  return 0;
}
