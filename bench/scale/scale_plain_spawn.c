/* The plainest C master's spawn of N plain_worker over every host of the
 * running virtual machine, own host first, member k on host k mod nhost:
 *   one   one pvm_spawn per task, in host rotation (as x_sp_c does)
 *   count one pvm_spawn per host with that host's count
 *   default one pvm_spawn without a host (PvmTaskDefault): the master's
 *         daemon places the tasks and starts them on every host at once
 * then the task-id list in blocks of 257 and the stop notices. Prints
 *   mode M workers N spawn S [hosts C1 C2 ...]
 * (wall seconds of the spawns alone; with default, how many tasks each host
 * of the host table got).
 *
 *   scale_plain_spawn one|count|default N */
#include <pvm3.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + (double)ts.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
  int n, nhost = 0, narch = 0, own = 0, h, k, i, failed = 0;
  int* tids;
  int* got;
  struct pvmhostinfo* hp;
  char me[256] = {0};
  double t;
  if (argc < 3) {
    fprintf(stderr, "usage: scale_plain_spawn one|count|default N\n");
    return 2;
  }
  n = atoi(argv[2]);
  tids = calloc((size_t)n, sizeof *tids);
  got = calloc((size_t)n, sizeof *got);
  if (pvm_mytid() < 0 || pvm_config(&nhost, &narch, &hp) < 0) return 1;
  gethostname(me, sizeof me - 1);
  for (h = 0; h < nhost; h++)
    if (strncmp(hp[h].hi_name, me, strlen(hp[h].hi_name)) == 0) own = h;
  t = now();
  if (strcmp(argv[1], "one") == 0) {
    for (k = 0; k < n; k++)
      if (pvm_spawn("plain_worker", NULL, PvmTaskHost, hp[(own + k) % nhost].hi_name, 1, &tids[k]) != 1)
        failed++;
  } else if (strcmp(argv[1], "default") == 0) {
    if (pvm_spawn("plain_worker", NULL, PvmTaskDefault, "", n, tids) != n) failed++;
  } else {
    for (h = 0; h < nhost; h++) {
      int c = n / nhost + (h < n % nhost), j = 0;
      if (c == 0) continue;
      if (pvm_spawn("plain_worker", NULL, PvmTaskHost, hp[(own + h) % nhost].hi_name, c, got) != c)
        failed++;
      for (k = h; k < n; k += nhost) tids[k] = got[j++];
    }
  }
  t = now() - t;
  for (i = 0; i < n; i += 257) {
    int b = n - i < 257 ? n - i : 257;
    pvm_initsend(PvmDataDefault);
    pvm_pkint(&b, 1, 1);
    pvm_pkint(&tids[i], b, 1);
    pvm_mcast(&tids[i], b, 1);
  }
  for (k = 0; k < n; k++) {
    int zero = 0;
    pvm_initsend(PvmDataDefault);
    pvm_pkint(&zero, 1, 1);
    pvm_send(tids[k], 2);
  }
  printf("mode %s workers %d spawn %.4f", argv[1], n, t);
  if (strcmp(argv[1], "default") == 0) {
    printf(" hosts");
    for (h = 0; h < nhost; h++) {
      int c = 0;
      for (k = 0; k < n; k++)
        if (tids[k] > 0 && pvm_tidtohost(tids[k]) == hp[h].hi_tid) c++;
      printf(" %d", c);
    }
  }
  printf("%s\n", failed ? " FAILED" : "");
  pvm_exit();
  return failed ? 1 : 0;
}
