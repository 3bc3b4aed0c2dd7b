// The master object on a bed of eight hosts: a search of 10 generations
// with a farm of W workers (rule_worker, which keeps only the contract),
// host 8 taken out of the virtual machine in generation 5 while every
// member holds a job. Every answer is exact, the farm is full again by the
// end of generation 5 (its lost members replaced on the other hosts while
// the generation runs), and nothing
// is left on any host after. W is 264 (past a task-id list's 257 slots) so
// that CI can afford it; TESTBED_SCALE_WORKERS=1024 runs the thousand-worker
// bed (docs/testbed.md: opt-in, as its workers load the machine). A request
// the eight daemons cannot serve is refused before anything is spawned, and
// a host without the worker fails the farm's spawn, leaving no task.
#include <cstdlib>
#include <string>
#include <vector>

#include "test_bed.h"

namespace {

using testbed::bin;
using testbed::lines_of;
using testbed::test_bed;

int workers() {
  const char* w = std::getenv("TESTBED_SCALE_WORKERS");
  return w != nullptr && *w != '\0' ? std::atoi(w) : 264;
}

// The bed's tasks other than the probe, once none is left or the bound is
// over ("tasks 0" when none).
std::string tasks_left(const test_bed& bed) {
  std::string out;
  for (int i = 0; i < 600; ++i) {
    out = bed.exec(1, {bin("tb_probe"), "tasks"}).out;
    if (out.rfind("tasks 0\n", 0) == 0) break;
  }
  return out;
}

TEST(ScaleOnTheBed, ATenGenerationSearchLosesAHostAndStaysExact) {
  test_bed bed("scale");
  TESTBED_UP(bed, {"8", "--program", "rule_worker=" + bin("rule_worker")});
  const int w = workers();
  const auto r = bed.exec(1, {bin("tb_farm_search"), std::to_string(w), "10", "5", "tbhost8"},
                          bed.make_run_dir("search"), 1800);
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const auto lines = lines_of(r.out);
  std::vector<std::string> want;
  for (int g = 0; g < 10; ++g) {
    if (g == 5) want.push_back("delhost tbhost8 0");
    // Host 8 held an eighth of the members: lost in generation 5, they
    // are spawned again before it ends.
    want.push_back("gen " + std::to_string(g) + " exact live " + std::to_string(w));
  }
  want.push_back("done");
  EXPECT_EQ(lines, want) << r.out;
  EXPECT_EQ(tasks_left(bed), "tasks 0\n");
}

TEST(ScaleOnTheBed, MoreWorkersThanTheDaemonsServeAreRefusedBeforeAnySpawn) {
  test_bed bed("scale_refused");
  TESTBED_UP(bed, {"8", "--program", "rule_worker=" + bin("rule_worker")});
  const auto r = bed.exec(1, {bin("tb_farm_search"), std::to_string(8 * 496), "1"},
                          bed.make_run_dir("refused"), 120);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("farm_error: workers=3968: the virtual machine's 8 hosts can start only "),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("a PVM daemon serves at most 496 tasks"), std::string::npos) << r.out;
  EXPECT_EQ(tasks_left(bed), "tasks 0\n");
}

// Spawned side by side, a host whose ep= folder lacks the worker fails its
// share; asked of that host again it fails as a whole, and the farm is not
// opened: the error names the host, and every task started is ended.
TEST(ScaleOnTheBed, AHostWithoutTheWorkerFailsTheFarmAndLeavesNothing) {
  test_bed bed("scale_lacking");
  TESTBED_UP(bed, {"3", "--program", "rule_worker=" + bin("rule_worker"), "--lacking", "3"});
  const auto r = bed.exec(1, {bin("tb_farm_search"), "30", "1"}, bed.make_run_dir("lacking"), 120);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out,
            "farm_error: spawning rule_worker failed for 10 of 30 workers (the first on host "
            "tbhost3: no such file on that host's path (ep=)); the workers started were killed\n")
      << r.err;
  EXPECT_EQ(tasks_left(bed), "tasks 0\n");
}

}  // namespace
