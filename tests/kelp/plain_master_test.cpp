// Our kelp against a master that knows only the wire formats:
// plain_kelp_master (plain_master.c), plain C with libpvm only.
#include <pvm3.h>
#include <cstdio>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "kelp/plasma_model.h"
#include "support/daemon.h"
#include "support/process.h"

namespace {

using test_support::pvm_daemon;

TEST(Peers, APlainCMasterDrivesKelp) {
  const std::string dir = test_support::pvm_environment::daemon()->work_dir();
  const auto r = test_support::run({test_support::bin_dir() + "/plain_kelp_master", "3", "8"}, dir, 60);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err;

  // Job j of plain_kelp_master: kelp's reference plasma, temperatures scaled.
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
  EXPECT_EQ(j, 8);
  EXPECT_EQ(pvm_daemon::wait_no_other_tasks(), 0) << "kelp did not end after the stop notice";
}

}  // namespace
