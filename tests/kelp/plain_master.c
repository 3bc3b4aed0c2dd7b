/* A master written apart from our layer: plain C and libpvm only. Spawns
 * NPROC copies of kelp on this host, multicasts their task-id list (tag 1),
 * hands out NJOBS parameter vectors of 20 reals dynamically (tag 2), matches
 * every result to its job by the sender index it carries, sends every worker
 * the stop notice and prints one line per job:
 *     job J COUNT FITNESS FIGURE
 * Job j is the plasma below with temperatures scaled by 1 - 0.05 (j - 1); the
 * last job is all zeros. Exit status 0 when every job got its result. */
#include <pvm3.h>
#include <stdio.h>
#include <stdlib.h>

#define TAG_TIDS 1
#define TAG_JOB 2
#define MAXW 100

static const double plasma[20] = {200.0, 1e13, 180.0, 2e13, 150.0, 4e13, 120.0, 7e13, 90.0, 1e14,
                                  60.0,  2e14, 40.0,  4e14, 25.0,  7e14, 15.0,  1e15, 8.0,  2e15};

static double jobs[MAXW][20];
static double results[MAXW][2];
static int counts[MAXW];

static void send_job(int tid, int j) {
  int flag = 1, count = 20;
  pvm_initsend(PvmDataDefault);
  pvm_pkint(&flag, 1, 1);
  pvm_pkint(&count, 1, 1);
  pvm_pkdouble(jobs[j], 20, 1);
  pvm_send(tid, TAG_JOB);
}

int main(int argc, char** argv) {
  int nproc, njobs, tids[MAXW], current[MAXW], i, j, k, next = 0, pending = 0;
  if (argc != 3) return 2;
  nproc = atoi(argv[1]);
  njobs = atoi(argv[2]);
  if (nproc < 1 || nproc > MAXW || njobs < nproc || njobs > MAXW) return 2;

  for (j = 0; j < njobs; j++)
    for (k = 0; k < 20; k++)
      jobs[j][k] = j == njobs - 1 ? 0.0 : plasma[k] * (k % 2 == 0 ? 1.0 - 0.05 * j : 1.0);

  for (i = 0; i < nproc; i++)
    if (pvm_spawn("kelp", NULL, PvmTaskDefault, "", 1, &tids[i]) != 1) {
      fprintf(stderr, "spawn %d failed: %d\n", i, tids[i]);
      for (k = 0; k < i; k++) pvm_kill(tids[k]);
      pvm_exit();
      return 1;
    }
  pvm_initsend(PvmDataDefault);
  pvm_pkint(&nproc, 1, 1);
  pvm_pkint(tids, nproc, 1);
  pvm_mcast(tids, nproc, TAG_TIDS);

  for (i = 0; i < nproc; i++) {
    current[i] = next;
    send_job(tids[i], next++);
    pending++;
  }
  while (pending > 0) {
    int who = -1, count = 0;
    if (pvm_recv(-1, TAG_JOB) < 0) return 1;
    pvm_upkint(&who, 1, 1);
    pvm_upkint(&count, 1, 1);
    if (who < 0 || who >= nproc || count != 2) {
      fprintf(stderr, "bad result: who=%d count=%d\n", who, count);
      return 1;
    }
    j = current[who];
    counts[j] = count;
    pvm_upkdouble(results[j], 2, 1);
    pending--;
    if (next < njobs) {
      current[who] = next;
      send_job(tids[who], next++);
      pending++;
    }
  }
  for (i = 0; i < nproc; i++) {
    int stop = 0;
    pvm_initsend(PvmDataDefault);
    pvm_pkint(&stop, 1, 1);
    pvm_send(tids[i], TAG_JOB);
  }
  for (j = 0; j < njobs; j++)
    printf("job %d %d %.17g %.17g\n", j + 1, counts[j], results[j][0], results[j][1]);
  pvm_exit();
  return 0;
}
