/* A worker written apart from our layer: plain C and libpvm only, speaking
 * the wire formats of the task-id list (tag 1) and the job protocol (tag 2).
 * It answers every job with 2 reals: the sum of the job's reals and its own
 * member index. */
#include <pvm3.h>

#define TAG_TIDS 1
#define TAG_JOB 2

int main(void) {
  static int tids[257];
  static double job[10000];
  int parent = pvm_parent(), mytid = pvm_mytid();
  int n = 0, me = -1, i;

  if (parent < 0 || pvm_recv(parent, TAG_TIDS) < 0) goto out;
  pvm_upkint(&n, 1, 1);
  if (n < 0 || n > 257) goto out;
  pvm_upkint(tids, n, 1);
  for (i = 0; i < n; i++)
    if (tids[i] == mytid) me = i;

  for (;;) {
    int flag = 0, count = 0, two = 2;
    double result[2] = {0.0, 0.0};
    if (pvm_recv(parent, TAG_JOB) < 0) break;
    pvm_upkint(&flag, 1, 1);
    if (flag == 0) break; /* stop notice */
    pvm_upkint(&count, 1, 1);
    if (count < 0 || count > 10000) break;
    pvm_upkdouble(job, count, 1);
    for (i = 0; i < count; i++) result[0] += job[i];
    result[1] = me;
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
