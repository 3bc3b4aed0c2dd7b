// The demo worker kelp with KELP_OUTDIR passed to its tasks through
// PVM_EXPORT: each task writes its records to its own file in that folder.
#include <pvm3.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "communicate/master.h"
#include "support/daemon.h"
#include "support/expected_records.h"
#include "support/files.h"

namespace {

using namespace communicate;
using test_support::record;

test_support::pvm_daemon& daemon() { return *test_support::pvm_environment::daemon(); }

class KelpOutdir : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_GT(pvm_mytid(), 0); }
  void TearDown() override {
    unsetenv("KELP_OUTDIR");
    unsetenv("PVM_EXPORT");
    EXPECT_EQ(test_support::pvm_daemon::wait_no_other_tasks(20), 0);
  }
  const name30 g = name30::from("kelp_outdir");
};

TEST_F(KelpOutdir, EveryTaskWritesItsOwnFileInTheExportedFolder) {
  const std::string out = daemon().dir() + "/kout";
  setenv("KELP_OUTDIR", out.c_str(), 1);
  setenv("PVM_EXPORT", "KELP_OUTDIR", 1);
  int tids[2] = {0, 0};
  ASSERT_EQ(pvm_spawn(const_cast<char*>("kelp"), nullptr, PvmTaskDefault, const_cast<char*>(""),
                      2, tids),
            2);
  tid_list t{};
  t(0) = tids[0];
  t(1) = tids[1];
  add2p_info(g, 2, t);
  x_stids(1, g, g);
  // One job each, then the stop notice: the tasks then end on their own.
  snd_c = 20;
  for (int k = 1; k <= 40; ++k) r8_frm_p(k) = k % 2 ? 1.0e4 + 100 * k : 1.0e12;
  x_sdat_c(2, g, 1);
  x_rdat_c(2, g);
  x_sdat_c(2, g, 0);
  ASSERT_EQ(test_support::pvm_daemon::wait_no_other_tasks(20), 0);

  char host[256] = {};
  gethostname(host, sizeof host - 1);
  const std::int32_t parent = pvm_mytid();
  for (std::int32_t m = 0; m < 2; ++m) {
    const std::string path = out + "/kelp_std" + std::to_string(tids[m]);
    SCOPED_TRACE(path);
    // myinit's records, then those of the task-id list.
    const std::string expected =
        record({"FILE OPENED:", fixed_text<100>::from(path)}) + record({"hey"}) +
        record({"This computer =", name30::from(host)}) + record({"mptid=", parent}) +
        record({"mptid=", parent}) + record({"me=", m});
    EXPECT_EQ(test_support::read_file(path).substr(0, expected.size()), expected);
  }
  EXPECT_FALSE(std::filesystem::exists(daemon().run_dir() + "/fort.99"));
}

}  // namespace
