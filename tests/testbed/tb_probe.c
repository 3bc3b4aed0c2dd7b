/* Looks at the test bed's virtual machine from inside one of its hosts.
 *
 *   tb_probe conf                  "host I NAME" per configured host
 *   tb_probe spawn PROG HOST...    one spawn of PROG per named host:
 *                                  "spawn HOST NUMT TID-OR-ERROR", and for a
 *                                  started tb_where "reply HOST NAME K WD"
 *   tb_probe tasks                 "tasks N", then "task TID HOST NAME" for every
 *                                  task but this one
 *   tb_probe delhost HOST          takes HOST out of the virtual machine (its
 *                                  daemon and tasks end): "delhost HOST STATUS"
 *   tb_probe addhost HOST          adds HOST (options from the host file):
 *                                  "addhost HOST STATUS"
 *
 * Exits 0 once it has left the virtual machine, 1 if it could not join. */
#include <pvm3.h>
#include <stdio.h>
#include <string.h>
#include <sys/time.h>

static const char* host_of(int dtid, int nhost, struct pvmhostinfo* hi) {
  for (int i = 0; i < nhost; i++)
    if (hi[i].hi_tid == dtid) return hi[i].hi_name;
  return "?";
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: tb_probe conf | spawn PROG HOST... | tasks | delhost HOST | addhost HOST\n");
    return 2;
  }
  int me = pvm_mytid();
  if (me < 0) {
    fprintf(stderr, "tb_probe: cannot join the virtual machine (%d)\n", me);
    return 1;
  }
  int nhost = 0, narch = 0;
  struct pvmhostinfo* hi = NULL;
  pvm_config(&nhost, &narch, &hi);

  if (strcmp(argv[1], "conf") == 0) {
    for (int i = 0; i < nhost; i++) printf("host %d %s\n", i + 1, hi[i].hi_name);
  } else if (strcmp(argv[1], "spawn") == 0 && argc >= 3) {
    for (int a = 3; a < argc; a++) {
      int tid = 0;
      int numt = pvm_spawn(argv[2], NULL, PvmTaskHost, argv[a], 1, &tid);
      printf("spawn %s %d %d\n", argv[a], numt, tid);
      if (numt != 1) continue;
      struct timeval limit = {20, 0};
      if (pvm_trecv(tid, 7, &limit) > 0) {
        char name[256], number[32], wd[4096];
        pvm_upkstr(name);
        pvm_upkstr(number);
        pvm_upkstr(wd);
        printf("reply %s %s %s %s\n", argv[a], name, number, wd);
      } else {
        printf("noreply %s\n", argv[a]);
      }
    }
  } else if (strcmp(argv[1], "tasks") == 0) {
    int ntask = 0;
    struct pvmtaskinfo* ti = NULL;
    pvm_tasks(0, &ntask, &ti);
    int others = 0;
    for (int i = 0; i < ntask; i++) others += ti[i].ti_tid != me;
    printf("tasks %d\n", others);
    for (int i = 0; i < ntask; i++)
      if (ti[i].ti_tid != me)
        printf("task %d %s %s\n", ti[i].ti_tid, host_of(ti[i].ti_host, nhost, hi),
               ti[i].ti_a_out);
  } else if ((strcmp(argv[1], "delhost") == 0 || strcmp(argv[1], "addhost") == 0) && argc == 3) {
    char* names[1] = {argv[2]};
    int status = 0;
    const int info = argv[1][0] == 'd' ? pvm_delhosts(names, 1, &status)
                                       : pvm_addhosts(names, 1, &status);
    printf("%s %s %d\n", argv[1], argv[2], info < 0 ? info : status);
  } else {
    fprintf(stderr, "tb_probe: unknown request %s\n", argv[1]);
    pvm_exit();
    return 2;
  }
  fflush(stdout);
  pvm_exit();
  return 0;
}
