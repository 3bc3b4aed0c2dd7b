// A worker whose results are known, built as "kelp" into a folder of its own
// that the whole-run tests and the driver benchmark name as ep=. It keeps the worker side
// of the job protocol with plain PVM calls, so the master is checked against
// the wire format itself:
//   tag 1: count, task ids        -> member index = own position in the list
//   tag 2: flag (0 = stop), count, reals -> result: member index, 2, fitness, figure
// Result of a job x(1..20): fitness = x(2), the zone-1 density; figure number
// = sum of p * x(p), which changes when any value sits in the wrong place.
// KNOWN_RESULTS_KELP=reverse (passed through PVM_EXPORT) makes the members
// answer their first job from the last member down to member 0: each waits
// for a token from the member above before it answers.
// KNOWN_RESULTS_KELP=hang=K makes member K never answer its first job: it
// waits until it is killed, as a worker whose model never converges.
#include <pvm3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

constexpr int tids_tag = 1;
constexpr int job_tag = 2;
constexpr int token_tag = 77;

int tids[257];
double job[10000];

}  // namespace

int main() {
  const int mytid = pvm_mytid();
  const int parent = pvm_parent();
  if (mytid < 0 || parent < 0) return 1;

  int n = 0;
  pvm_recv(parent, tids_tag);
  pvm_upkint(&n, 1, 1);
  if (n < 1 || n > 257) return 1;
  pvm_upkint(tids, n, 1);
  int me = -1;
  for (int i = 0; i < n; ++i)
    if (tids[i] == mytid) me = i;

  const char* mode = std::getenv("KNOWN_RESULTS_KELP");
  bool reverse = mode != nullptr && std::strcmp(mode, "reverse") == 0;
  bool hang = mode != nullptr && std::strncmp(mode, "hang=", 5) == 0 && std::atoi(mode + 5) == me;

  for (;;) {
    int flag = 0;
    pvm_recv(parent, job_tag);
    pvm_upkint(&flag, 1, 1);
    if (flag == 0) break;
    int count = 0;
    pvm_upkint(&count, 1, 1);
    if (count < 2 || count > 10000) return 1;
    pvm_upkdouble(job, count, 1);

    while (hang) pause();

    double result[2] = {job[1], 0.0};
    for (int p = 1; p <= count; ++p) result[1] += p * job[p - 1];

    if (reverse && me < n - 1) pvm_recv(tids[me + 1], token_tag);
    int two = 2;
    pvm_initsend(PvmDataDefault);
    pvm_pkint(&me, 1, 1);
    pvm_pkint(&two, 1, 1);
    pvm_pkdouble(result, 2, 1);
    pvm_send(parent, job_tag);
    if (reverse && me > 0) {
      pvm_initsend(PvmDataDefault);
      pvm_send(tids[me - 1], token_tag);
    }
    reverse = false;
  }
  pvm_exit();
  return 0;
}
