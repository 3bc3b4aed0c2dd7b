// The test bed itself: hosts with their own names, addresses and program
// folders, a real pvmd on each, and nothing left once it is taken down.
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "test_bed.h"

namespace {

using testbed::bin;
using testbed::lines_of;
using testbed::test_bed;

TEST(TestBed, HostsJoinSpawnWhereAskedAndLeaveNothingBehind) {
  test_bed bed("three_hosts");
  TESTBED_UP(bed, {"3", "--names", "alpha,beta,gamma", "--program",
                   "tb_where=" + bin("tb_where"), "--lacking", "3"});

  const auto hosts = bed.status();
  ASSERT_EQ(hosts.size(), 3u);
  std::vector<int> pids;
  for (auto& h : hosts) {
    EXPECT_EQ(h.pids.size(), 1u) << "host " << h.number << " should run its pvmd alone";
    pids.insert(pids.end(), h.pids.begin(), h.pids.end());
  }

  // The virtual machine seen from host 2: all three hosts, in order.
  auto conf = bed.exec(2, {bin("tb_probe"), "conf"});
  ASSERT_EQ(conf.status, 0) << conf.err;
  EXPECT_EQ(lines_of(conf.out),
            (std::vector<std::string>{"host 1 alpha", "host 2 beta", "host 3 gamma"}));

  // Each task runs where it was asked to, sees that host's name and number,
  // and works in that host's folder; gamma's ep lacks the program.
  auto spawn = bed.exec(1, {bin("tb_probe"), "spawn", "tb_where", "beta", "alpha", "gamma"});
  ASSERT_EQ(spawn.status, 0) << spawn.err;
  const auto out = lines_of(spawn.out);
  ASSERT_EQ(out.size(), 5u) << spawn.out;
  EXPECT_TRUE(out[0].starts_with("spawn beta 1 ")) << out[0];
  EXPECT_EQ(out[1], "reply beta beta 2 " + bed.host_dir(2) + "/wd");
  EXPECT_TRUE(out[2].starts_with("spawn alpha 1 ")) << out[2];
  EXPECT_EQ(out[3], "reply alpha alpha 1 " + bed.host_dir(1) + "/wd");
  EXPECT_EQ(out[4], "spawn gamma 0 " + std::to_string(PvmNoFile));

  // A host's /tmp is its own.
  EXPECT_TRUE(std::filesystem::exists(bed.host_dir(3) + "/tmp/pvmd.0"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/pvmd.0") &&
               std::filesystem::equivalent("/tmp/pvmd.0", bed.host_dir(3) + "/tmp/pvmd.0"));

  bed.down();
  for (int pid : pids) EXPECT_TRUE(testbed::process_gone(pid)) << "pvmd " << pid << " still runs";
  EXPECT_TRUE(testbed::bed_processes(bed.dir()).empty());
  for (auto& name : testbed::namespaces())
    for (auto& h : hosts) EXPECT_NE(name, h.ns) << "namespace left behind";
  EXPECT_FALSE(std::filesystem::exists(bed.dir() + "/hosts"));
}

// Brought up twice it is one test bed; taken down twice is harmless. The
// bed lies under /tmp here, which every host replaces with its own: the
// folders it shares must still be visible inside.
TEST(TestBed, UpAgainReplacesTheBedAndWorksUnderTmp) {
  const std::string root = TESTBED_TMP_ROOT;
  test_bed bed("again", root);
  TESTBED_UP(bed, {"2", "--program", "tb_where=" + bin("tb_where")});
  const auto first = bed.status();
  TESTBED_UP(bed, {"2", "--program", "tb_where=" + bin("tb_where")});
  const auto second = bed.status();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 2u);
  for (int k = 0; k < 2; k++) {
    EXPECT_EQ(second[k].ns, first[k].ns);
    ASSERT_EQ(second[k].pids.size(), 1u);
    for (int pid : first[k].pids) EXPECT_TRUE(testbed::process_gone(pid));
  }

  auto spawn = bed.exec("tbhost2", {bin("tb_probe"), "spawn", "tb_where", "tbhost1"});
  ASSERT_EQ(spawn.status, 0) << spawn.err;
  EXPECT_EQ(lines_of(spawn.out).back(), "reply tbhost1 tbhost1 1 " + bed.host_dir(1) + "/wd");

  // Taken down, the folder keeps what callers put in it and stays a test bed
  // folder: down again is harmless, and it can be brought up again.
  const std::string kept = bed.make_run_dir("kept");
  bed.down();
  EXPECT_EQ(bed.script_run({"down"}).status, 0);
  EXPECT_TRUE(std::filesystem::exists(kept));
  EXPECT_EQ(bed.status().size(), 0u);
  TESTBED_UP(bed, {"1"});
  EXPECT_EQ(bed.status().size(), 1u);
  bed.down();
  std::filesystem::remove_all(root);
}

// A host whose daemon cannot start fails the whole up, which takes down
// what it had started: no namespace and no daemon stays.
TEST(TestBed, AFailedUpLeavesNothingBehind) {
  test_bed bed("failed_up");
  auto r = test_support::run({"/usr/bin/env", "PVM_DPATH=/bin/false", testbed::script(), "-d",
                              bed.dir(), "up", "2"},
                             TESTBED_BEDS_DIR, 120);
  if (r.status == testbed::cannot_make_namespaces) GTEST_SKIP() << r.err;
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("not every host started"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("tbhost2"), std::string::npos) << "the log names the host: " << r.err;
  const std::string prefix = testbed::namespace_prefix(bed.dir());
  for (auto& name : testbed::namespaces()) EXPECT_FALSE(name.starts_with(prefix)) << name;
  EXPECT_TRUE(testbed::bed_processes(bed.dir()).empty());
}

// The script clears what it made in its folder, so it refuses folders that
// are not its own, and names it cannot pass safely to the hosts' shells.
TEST(TestBed, RefusesUnsafeFolders) {
  const std::string beds = TESTBED_BEDS_DIR;
  const std::string foreign = beds + "/foreign";
  std::filesystem::create_directories(foreign);
  std::ofstream(foreign + "/keep") << "not a test bed\n";

  const std::vector<std::string> unsafe{"/", "/usr", "/tmp", foreign, beds + "/has blank",
                                        beds + "/quote'd"};
  for (const auto& dir : unsafe) {
    SCOPED_TRACE(dir);
    for (const char* cmd : {"up", "down"}) {
      std::vector<std::string> argv{testbed::script(), "-d", dir, cmd};
      if (std::string(cmd) == "up") argv.push_back("1");
      auto r = test_support::run(argv, beds);
      EXPECT_NE(r.status, 0);
      EXPECT_NE(r.status, testbed::cannot_make_namespaces);
      EXPECT_NE(r.err.find("testbed: "), std::string::npos) << r.err;
    }
  }
  EXPECT_TRUE(std::filesystem::exists(foreign + "/keep"));
  EXPECT_FALSE(std::filesystem::exists(beds + "/has blank"));
}

}  // namespace

// Where namespaces cannot be made, up says why and exits 77, which the
// tests turn into a skip; an unprivileged user is such a place.
TEST(TestBed, WithoutPrivilegeUpExplainsAndExits77) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run the script as an unprivileged user";
  if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "setpriv (util-linux) is missing";
  // A copy of the script in a folder that user can reach (the checkout may
  // lie in a private home folder).
  char templ[] = "/tmp/testbed-unprivileged-XXXXXX";
  ASSERT_NE(mkdtemp(templ), nullptr);
  const std::string tmp = templ;
  std::filesystem::copy_file(testbed::script(), tmp + "/testbed");
  std::filesystem::permissions(tmp, std::filesystem::perms(0755));
  auto r = test_support::run({"/usr/bin/env", "setpriv", "--reuid=65534", "--regid=65534",
                              "--clear-groups", tmp + "/testbed", "-d", tmp + "/bed", "up", "2"},
                             tmp);
  EXPECT_EQ(r.status, testbed::cannot_make_namespaces) << r.err;
  EXPECT_NE(r.err.find("not running as root"), std::string::npos) << r.err;
  EXPECT_FALSE(std::filesystem::exists(tmp + "/bed"));
  std::filesystem::remove_all(tmp);
}
