// The master side of the layer tests: this test process on a private daemon
// spawns script_worker groups and reads back what they report.
#pragma once

#include <pvm3.h>
#include <sys/time.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "communicate/master.h"
#include "records/records.h"
#include "support/daemon.h"
#include "support/expected_records.h"
#include "support/files.h"
#include "support/process.h"

namespace layer_test {

using communicate::name30;

inline test_support::pvm_daemon& daemon() { return *test_support::pvm_environment::daemon(); }

using test_support::record;

// What this process wrote to unit 1 (its fort.1) since the last call.
inline std::string unit1() {
  records::close(1);
  const std::string text = test_support::read_file("fort.1");
  std::filesystem::remove("fort.1");
  return text;
}

// A report of a script_worker: its ints and reals, in the order it sent them.
struct report {
  int tid = 0;
  std::vector<int> ints;
  std::vector<double> reals;
};

// The next report (tag 9) from any worker; waits at most timeout_s.
inline bool next_report(report& r, int timeout_s = 30) {
  timeval tv{timeout_s, 0};
  const int buf = pvm_trecv(-1, 9, &tv);
  if (buf <= 0) return false;
  int bytes = 0, tag = 0;
  pvm_bufinfo(buf, &bytes, &tag, &r.tid);
  int n = 0, m = 0;
  pvm_upkint(&n, 1, 1);
  r.ints.assign(n, 0);
  if (n > 0) pvm_upkint(r.ints.data(), n, 1);
  pvm_upkint(&m, 1, 1);
  r.reals.assign(m, 0.0);
  if (m > 0) pvm_upkdouble(r.reals.data(), m, 1);
  return true;
}

// Waits at most timeout_s for a message (tag, from any task) to arrive, so
// that a blocking receive of the layer that follows cannot hang the test.
inline bool await(int tag, int from = -1, int timeout_s = 30) {
  for (int i = 0; i < timeout_s * 100; ++i) {
    if (pvm_probe(from, tag) > 0) return true;
    usleep(10 * 1000);
  }
  return false;
}

class master : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(test_support::pvm_environment::daemon(), nullptr);
    ASSERT_EQ(chdir(daemon().work_dir().c_str()), 0);
    ASSERT_GT(pvm_mytid(), 0);
    unit1();
  }
  void TearDown() override {
    // Nothing of this test may live on into the next one.
    EXPECT_EQ(test_support::pvm_daemon::wait_no_other_tasks(20), 0);
  }

  // Spawns n script_worker tasks playing script, registers them here as the
  // group g (a name of this test's own) and sends them the group's ids
  // with tag 1.
  std::vector<int> spawn(int n, std::vector<std::string> script) {
    std::vector<char*> argv;
    for (auto& a : script) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<int> tids(n, 0);
    const int got = pvm_spawn(const_cast<char*>("script_worker"), argv.data(), PvmTaskDefault,
                              const_cast<char*>(""), n, tids.data());
    EXPECT_EQ(got, n) << "spawn of script_worker: " << (n > 0 ? tids[0] : 0);
    communicate::tid_list t{};
    for (int k = 0; k < n; ++k) t(k) = tids[k];
    communicate::add2p_info(g, n, t);
    communicate::x_stids(1, g, g);
    return tids;
  }

  name30 g = name30::from(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

}  // namespace layer_test
