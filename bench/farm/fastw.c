/* Benchmark worker: answers every job at once with 2 reals (the sum of the
 * job's reals and its member index), so that a run measures the masters and
 * PVM, not the work. Speaks the task-id list (tag 1) and job protocol (tag 2). */
#include <pvm3.h>

int main(void) {
  static int tids[257];
  static double job[10000];
  int parent = pvm_parent(), mytid = pvm_mytid(), n = 0, me = -1, i;
  if (parent < 0 || pvm_recv(parent, 1) < 0) goto out;
  pvm_upkint(&n, 1, 1);
  if (n < 0 || n > 257) goto out;
  pvm_upkint(tids, n, 1);
  for (i = 0; i < n; i++)
    if (tids[i] == mytid) me = i;
  for (;;) {
    int flag = 0, count = 0, two = 2;
    double r[2] = {0.0, 0.0};
    if (pvm_recv(parent, 2) < 0) break;
    pvm_upkint(&flag, 1, 1);
    if (flag == 0) break;
    pvm_upkint(&count, 1, 1);
    if (count < 0 || count > 10000) break;
    pvm_upkdouble(job, count, 1);
    for (i = 0; i < count; i++) r[0] += job[i];
    r[1] = me;
    pvm_initsend(PvmDataDefault);
    pvm_pkint(&me, 1, 1);
    pvm_pkint(&two, 1, 1);
    pvm_pkdouble(r, 2, 1);
    pvm_send(parent, 2);
  }
out:
  pvm_exit();
  return 0;
}
