// A worker whose results are known, built as "kelp" into a folder of its own
// that the whole-run tests and the driver benchmark name as ep=. It keeps the
// worker side of the job protocol with plain PVM calls (contract.h), so the
// master is checked against the wire format itself. Result of a job
// x(1..20): fitness = x(2), the zone-1 density; figure number = sum of
// p * x(p), which changes when any value sits in the wrong place.
// KNOWN_RESULTS_KELP=reverse (passed through PVM_EXPORT) makes the members
// answer their first job from the last member down to member 0: each waits
// for a token from the member above before it answers.
// KNOWN_RESULTS_KELP=hang=K makes member K never answer its first job: it
// waits until it is killed, as a worker whose model never converges.
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "contract.h"

namespace {

constexpr int token_tag = 77;

int tids[CONTRACT_MAX_MEMBERS];
double job[CONTRACT_MAX_REALS];

}  // namespace

int main() {
  const int parent = pvm_parent();
  if (pvm_mytid() < 0 || parent < 0) return 1;

  int n = 0;
  const int me = contract_take_tids(parent, 0, tids, &n);
  if (n == 0) return 1;

  const char* mode = std::getenv("KNOWN_RESULTS_KELP");
  bool reverse = mode != nullptr && std::strcmp(mode, "reverse") == 0;
  bool hang = mode != nullptr && std::strncmp(mode, "hang=", 5) == 0 && std::atoi(mode + 5) == me;

  int count = 0;
  while (contract_take_job(parent, 0, job, &count) > 0) {
    if (count < 2) return 1;
    while (hang) pause();

    if (reverse && me < n - 1) pvm_recv(tids[me + 1], token_tag);
    contract_answer(parent, me, job[1], contract_known_figure(job, count));
    if (reverse && me > 0) {
      pvm_initsend(PvmDataDefault);
      pvm_send(tids[me - 1], token_tag);
    }
    reverse = false;
  }
  pvm_exit();
  return 0;
}
