// Our master against a worker that knows only the wire formats: plain_worker
// (tests/workers/), plain C with libpvm only.
#include <pvm3.h>
#include <string>

#include <gtest/gtest.h>

#include "communicate/master.h"
#include "records/records.h"
#include "support/daemon.h"
#include "support/files.h"
#include "support/process.h"

namespace {

using namespace communicate;
using test_support::pvm_daemon;

TEST(Peers, OurMasterDrivesAPlainCWorker) {
  const name30 exec = name30::from("plain_worker");
  const int members = 3, jobs = 10, reals = 4;
  x_sp_c(exec, members, 0, 1);
  x_stids(1, exec, exec);
  snd_c = reals;
  for (int j = 1; j <= jobs; ++j)
    for (int k = 1; k <= reals; ++k) r8_frm_p((j - 1) * reals + k) = j * 10.0 + k;
  x_cque_c(2, exec, jobs);
  EXPECT_EQ(rcv_c, 2);
  for (int j = 1; j <= jobs; ++j) {
    // Job j carries 10j+1 to 10j+4, which sum to 40j+10: job 1 sends 11, 12, 13 and 14 and expects
    // 50. At two reals a result, job j's pair lies at 2j-1 and 2j.
    EXPECT_EQ(r8_frm_c(2 * j - 1), 40.0 * j + 10) << "job " << j;
    // The second real is held only to a range, 0 up to but not including 3.
    EXPECT_GE(r8_frm_c(2 * j), 0.0);
    EXPECT_LT(r8_frm_c(2 * j), members);
  }
  x_skflg_c(2, exec);
  records::fbuff();
  // Zero here means no worker task outlived the test.
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(), 0) << "the plain workers did not end";
}

}  // namespace
