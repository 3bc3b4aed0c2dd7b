/* A worker written apart from our layer: plain C and libpvm only, speaking
 * the wire formats of the task-id list (tag 1) and the job protocol (tag 2)
 * through contract.h. It answers every job with 2 reals: the sum of the
 * job's reals and its own member index. */
#include "contract.h"

int main(void) {
  static int tids[CONTRACT_MAX_MEMBERS];
  static double job[CONTRACT_MAX_REALS];
  int parent = pvm_parent();
  int n = 0, me, count = 0, i;

  if (parent < 0) goto out;
  me = contract_take_tids(parent, 0, tids, &n);
  if (n == 0) goto out;
  while (contract_take_job(parent, 0, job, &count) > 0) {
    double sum = 0.0;
    for (i = 0; i < count; i++) sum += job[i];
    contract_answer(parent, me, sum, me);
  }
out:
  pvm_exit();
  return 0;
}
