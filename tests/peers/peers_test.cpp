// Our layer against peers that know only the wire formats: our master with a
// plain C worker, and a plain C master with our kelp.
#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "communicate/communicate.h"
#include "kelp/plasma_model.h"
#include "records/records.h"
#include "support/pvm_daemon.h"

namespace {

using namespace communicate;
using test_support::pvm_daemon;

// Runs both directions of the wire protocol across a process boundary. In the first test this
// process is the master and collects two reals per job from plain C workers; in the second it
// launches a C master and recomputes every printed result with kelp::evaluate. Both finish by
// waiting until no other task is left.
TEST(Peers, OurMasterDrivesAPlainCWorker) {
  const name30 exec = name30::from("peer_worker");
  const int members = 3, jobs = 10, reals = 4;
  x_sp_c(exec, members, 0, 1);
  x_stids(1, exec, exec);
  snd_c = reals;
  // Jobs lie end to end from index 1: job 2 fills 5 to 8 with 21 to 24.
  for (int j = 1; j <= jobs; ++j)
    for (int k = 1; k <= reals; ++k) r8_frm_p((j - 1) * reals + k) = j * 10.0 + k;
  x_cque_c(2, exec, jobs);
  EXPECT_EQ(rcv_c, 2);
  for (int j = 1; j <= jobs; ++j) {
    // The first real is the sum of the job's inputs: job 3 gives 31 + 32 + 33 + 34 = 130.
    EXPECT_EQ(r8_frm_c(2 * j - 1), 40.0 * j + 10) << "job " << j;
    EXPECT_GE(r8_frm_c(2 * j), 0.0);
    // Which worker takes a job is not fixed, so the second real is checked only for its range, 0
    // to 2.
    EXPECT_LT(r8_frm_c(2 * j), members);
  }
  x_skflg_c(2, exec);
  records::fbuff();
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(), 0) << "the peer workers did not end";
}

TEST(Peers, APlainCMasterDrivesKelp) {
  const std::string dir = test_support::pvm_environment::daemon()->work_dir();
  const auto r = test_support::run({test_support::bin_dir() + "/peer_master", "3", "8"}, dir, 60);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;

  // Job j of peer_master: kelp's reference plasma, temperatures scaled.
  const double* plasma = kelp::reference_plasma;
  std::istringstream lines(r.out);
  std::string line;
  int j = 0;
  while (std::getline(lines, line)) {
    ++j;
    int job = 0, count = 0;
    double fitness = 0, figure = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "job %d %d %lf %lf", &job, &count, &fitness, &figure), 4)
        << line;
    EXPECT_EQ(job, j);
    EXPECT_EQ(count, 2);
    double v[20];
    for (int k = 0; k < 20; ++k)
      v[k] = j == 8 ? 0.0 : plasma[k] * (k % 2 == 0 ? 1.0 - 0.05 * (j - 1) : 1.0);
    const kelp::fit f = kelp::evaluate(v, 20);
    EXPECT_EQ(fitness, f.fitness) << line;
    EXPECT_EQ(figure, f.figure_number) << line;
  }
  // Without this count, empty output would pass, since the loop would check nothing.
  EXPECT_EQ(j, 8);
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(), 0) << "kelp did not end after the stop notice";
}

}  // namespace

// The environment must be registered before RUN_ALL_TESTS; googletest then owns and deletes it.
int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::AddGlobalTestEnvironment(new test_support::pvm_environment(true));
  return RUN_ALL_TESTS();
}
