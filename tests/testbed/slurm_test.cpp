// A search as a SLURM batch job, on a real SLURM (Debian's slurmctld, slurmd
// and munge) run on a three-host test bed: slurmctld on host 1, one slurmd
// per host, munged beside them. The README's script (examples/batch/
// search.sbatch) is submitted with sbatch against an installed-like prefix
// whose kelp is mortal_kelp (answers known from the job, slow when told):
// the report is exact, a failed search fails the job, and neither the end
// of a job nor its scancel in mid-search leaves a daemon or a task behind.
// The README's Python search (examples/batch/python-search.sbatch running
// my_search.py) runs the same way, with the build's package plasma.
//
// Every daemon the test starts (munged, slurmctld, the slurmds) keeps its
// files in the test's own folder and is ended by its pid on every path; the
// jobs' daemons and tasks (pvmd, slurmstepd, workers) carry the bed's
// TESTBED_DIR in their environment, which is how leftovers are found.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "support/scratch.h"
#include "test_bed.h"

namespace {

namespace fs = std::filesystem;
using testbed::bin;
using testbed::lines_of;
using testbed::test_bed;
using test_support::read_file;
using test_support::run_result;

constexpr int nodes = 3;

// Waits for a condition, checked every 50 ms, at most the given seconds.
bool wait_until(double seconds, const std::function<bool()>& ready) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  for (;;) {
    if (ready()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

// A process's network namespace: which host of the bed it runs on.
std::string net_of(int pid) {
  std::error_code ec;
  return fs::read_symlink("/proc/" + std::to_string(pid) + "/ns/net", ec).string();
}

// A process left behind, with what tells how it came to be left: its state,
// parent, session, where it waits and how long it has run.
std::string describe(int pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::string cmd = read_file(proc + "/cmdline");
  for (char& c : cmd)
    if (c == '\0') c = ' ';
  std::string out = std::to_string(pid) + " " + cmd;
  // After the command's name in parentheses: state ppid pgrp session ...,
  // the start (field 22) in clock ticks since boot.
  const std::string stat = read_file(proc + "/stat");
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return out;
  std::istringstream fields(stat.substr(close + 2));
  std::vector<std::string> f{std::istream_iterator<std::string>(fields), {}};
  if (f.size() < 20) return out;
  double up = 0;
  std::istringstream(read_file("/proc/uptime")) >> up;
  const double age = up - std::stod(f[19]) / double(sysconf(_SC_CLK_TCK));
  std::ostringstream more;
  more << " [state " << f[0] << ", parent " << f[1] << ", session " << f[3] << ", waits in "
       << read_file(proc + "/wchan") << ", runs " << std::fixed << std::setprecision(1) << age
       << " s]";
  return out + more.str();
}

// A program found on PATH or in the system folders, or "".
std::string program(const std::string& name) {
  std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
  path += ":/usr/sbin:/usr/bin:/sbin";
  std::istringstream dirs(path);
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && access((d + "/" + name).c_str(), X_OK) == 0) return d + "/" + name;
  return "";
}

// A daemon of the test's own: started in the background with its output in
// a log, ended by its pid.
struct started {
  std::string name;
  pid_t pid = -1;
};

pid_t start_logged(const std::vector<std::string>& argv, const std::string& log,
                   const std::string& cwd) {
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    setsid();  // a ^C at the test's terminal stays with the test
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(out, 2);
    execvp(argp[0], argp.data());
    _exit(127);
  }
  return pid;
}

bool reaped(pid_t pid, double seconds) {
  return wait_until(seconds, [&] {
    int st = 0;
    const pid_t r = waitpid(pid, &st, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
}

// "" when the daemon has ended (SIGTERM, then SIGKILL), else what is left.
std::string end_by_pid(const started& d) {
  if (d.pid <= 0 || reaped(d.pid, 0)) return "";
  kill(d.pid, SIGTERM);
  if (reaped(d.pid, 15)) return "";
  kill(d.pid, SIGKILL);
  if (reaped(d.pid, 5)) return "";
  return d.name + " (pid " + std::to_string(d.pid) + ") could not be stopped";
}

// SLURM on the bed: munged, slurmctld on host 1, slurmd tbhostK on host K.
class slurm_cluster {
 public:
  explicit slurm_cluster(const test_bed& bed) : bed_(bed), dir_(bed.dir() + "/slurm") {}
  slurm_cluster(const slurm_cluster&) = delete;
  slurm_cluster& operator=(const slurm_cluster&) = delete;
  ~slurm_cluster() { stop(); }

  const std::string& dir() const { return dir_; }

  // "" when every program is there, else what is missing.
  static std::string missing() {
    std::string m;
    for (const char* p : {"munged", "slurmctld", "slurmd", "slurmstepd", "sbatch", "srun",
                          "scancel", "squeue", "sinfo", "scontrol"})
      if (program(p).empty()) m += std::string(m.empty() ? "" : ", ") + p;
    return m;
  }

  // Starts the daemons and waits until every node is idle; "" or what failed.
  std::string start() {
    fs::remove_all(dir_);
    for (int k = 1; k <= nodes; ++k) fs::create_directories(dir_ + "/spool/tbhost" + std::to_string(k));
    fs::create_directories(dir_ + "/state");
    write_munge_key();
    write_config();

    daemons_.push_back({"munged", start_logged({program("munged"), "--foreground", "--force",
                                                "--socket=" + socket(), "--key-file=" + dir_ + "/munge.key",
                                                "--pid-file=" + dir_ + "/munged.pid",
                                                "--log-file=" + dir_ + "/munged.log",
                                                "--seed-file=" + dir_ + "/munged.seed"},
                                               dir_ + "/munged.out", dir_)});
    if (!wait_until(15, [&] { return fs::exists(socket()); }))
      return "munged did not make its socket:\n" + read_file(dir_ + "/munged.out");

    daemons_.push_back({"slurmctld", start_on(1, {"slurmctld", "-D", "-i", "-f", conf()}, "slurmctld.out")});
    for (int k = 1; k <= nodes; ++k)
      daemons_.push_back({"slurmd tbhost" + std::to_string(k),
                          start_on(k, {"slurmd", "-D", "-N", "tbhost" + std::to_string(k), "-f", conf()},
                                   "slurmd" + std::to_string(k) + ".out")});
    const std::string idle = "idle " + std::to_string(nodes);
    std::string last;
    if (!wait_until(60, [&] {
          for (const started& d : daemons_)
            if (reaped(d.pid, 0)) return true;  // reported below
          last = client({"sinfo", "-h", "-o", "%t %D"}).out;
          return lines_of(last) == std::vector<std::string>{idle};
        }) ||
        lines_of(last) != std::vector<std::string>{idle}) {
      std::string logs;
      for (const char* f : {"slurmctld.out", "slurmd1.out", "slurmd2.out", "slurmd3.out"})
        logs += std::string("\n--- ") + f + "\n" + read_file(dir_ + "/" + f);
      return "the nodes did not become idle; sinfo: " + last + logs;
    }
    return "";
  }

  // Ends every daemon by its pid, then whatever the jobs left; each one that
  // cannot be ended is a failure that names it.
  void stop() {
    for (auto d = daemons_.rbegin(); d != daemons_.rend(); ++d) {
      const std::string left = end_by_pid(*d);
      if (!left.empty()) ADD_FAILURE() << left;
    }
    daemons_.clear();
    const std::vector<int> rest = testbed::bed_processes(bed_.dir());
    for (int pid : rest) {
      ADD_FAILURE() << "left running after the SLURM daemons ended: " << describe(pid);
      kill(pid, SIGKILL);
    }
  }

  // A SLURM command on host 1, the submitting host.
  run_result client(std::vector<std::string> cmd, const std::string& cwd = "",
                    const std::vector<std::string>& env = {}, int timeout_s = 60) const {
    std::vector<std::string> argv{"env", "SLURM_CONF=" + conf()};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), cmd.begin(), cmd.end());
    return bed_.exec(1, argv, cwd, timeout_s);
  }

  // Processes of the bed that are no daemon of the test's (nor slurmctld's
  // helper): what jobs left behind.
  std::vector<int> job_processes() const {
    std::vector<int> left;
    for (int pid : testbed::bed_processes(bed_.dir())) {
      bool ours = false;
      for (const started& d : daemons_) ours = ours || d.pid == pid;
      if (!ours && parent(pid) != daemon_pid("slurmctld")) left.push_back(pid);
    }
    return left;
  }

  // "" when no job process is left within seconds, else the ones left.
  std::string nothing_left(double seconds) const {
    std::vector<int> left;
    wait_until(seconds, [&] { return (left = job_processes()).empty(); });
    std::string named;
    for (int pid : left) named += "\n  " + describe(pid) + where(pid);
    return named;
  }

 private:
  std::string conf() const { return dir_ + "/slurm.conf"; }
  std::string socket() const { return dir_ + "/munge.sock"; }

  // " on tbhostK", by the network of that host's slurmd.
  std::string where(int pid) const {
    const std::string net = net_of(pid);
    for (const started& d : daemons_)
      if (d.name.rfind("slurmd ", 0) == 0 && !net.empty() && net_of(d.pid) == net)
        return " on " + d.name.substr(7);
    return "";
  }

  pid_t daemon_pid(const std::string& name) const {
    for (const started& d : daemons_)
      if (d.name == name) return d.pid;
    return -1;
  }
  static int parent(int pid) {
    std::istringstream s(read_file("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(s, line);)
      if (line.rfind("PPid:", 0) == 0) return std::stoi(line.substr(5));
    return -1;
  }

  pid_t start_on(int host, const std::vector<std::string>& cmd, const std::string& log) {
    std::vector<std::string> argv{testbed::script(), "-d", bed_.dir(), "exec", std::to_string(host),
                                  "--cwd", dir_, "--"};
    argv.insert(argv.end(), cmd.begin(), cmd.end());
    // testbed exec replaces itself with the command: the pid is the daemon's.
    return start_logged(argv, dir_ + "/" + log, dir_);
  }

  void write_munge_key() const {
    std::ifstream random("/dev/urandom", std::ios::binary);
    std::string key(1024, '\0');
    random.read(key.data(), static_cast<std::streamsize>(key.size()));
    const std::string path = dir_ + "/munge.key";
    test_support::write_file(path, key);
    fs::permissions(path, fs::perms::owner_read);
  }

  void write_config() const {
    std::ofstream c(conf());
    c << "ClusterName=bed\n"
      << "SlurmctldHost=tbhost1(10.77.0.1)\n"
      << "SlurmUser=root\nSlurmdUser=root\n"
      << "AuthType=auth/munge\nCredType=cred/munge\n"
      << "AuthInfo=socket=" << socket() << "\n"
      << "StateSaveLocation=" << dir_ << "/state\n"
      << "SlurmdSpoolDir=" << dir_ << "/spool/%n\n"
      << "SlurmctldPidFile=" << dir_ << "/slurmctld.pid\n"
      << "SlurmdPidFile=" << dir_ << "/slurmd.%n.pid\n"
      << "SlurmctldLogFile=" << dir_ << "/slurmctld.log\n"
      << "SlurmdLogFile=" << dir_ << "/slurmd.%n.log\n"
      << "ProctrackType=proctrack/linuxproc\nTaskPlugin=task/none\n"
      << "JobAcctGatherType=jobacct_gather/none\nAccountingStorageType=accounting_storage/none\n"
      << "JobCompType=jobcomp/none\nSwitchType=switch/none\nMpiDefault=none\n"
      << "SchedulerType=sched/builtin\nSelectType=select/cons_tres\nSelectTypeParameters=CR_CPU\n"
      // The bed's hosts are no real hardware: take the configuration as it is.
      << "SlurmdParameters=config_overrides\nReturnToService=2\n"
      // An ended job's record is kept past the test (the default's 300 s):
      // "sbatch --wait" asks for it every 2 s or more, and "scontrol show job"
      // reads its end, so a record dropped sooner makes "no longer found".
      << "KillWait=2\nMinJobAge=300\nInactiveLimit=0\n"
      << "NodeName=tbhost[1-" << nodes << "] NodeAddr=10.77.0.[1-" << nodes
      << "] CPUs=2 RealMemory=100 State=UNKNOWN\n"
      << "PartitionName=bed Nodes=ALL Default=YES MaxTime=INFINITE State=UP\n";
    // slurmd insists on a cgroup hierarchy, and "ip netns exec" gives each
    // host a fresh /sys without one: the machine's own is reached through
    // the first process's root.
    std::ofstream(dir_ + "/cgroup.conf")
        << "CgroupPlugin=cgroup/v1\nCgroupMountpoint=/proc/1/root/sys/fs/cgroup\n";
  }

  const test_bed& bed_;
  std::string dir_;
  std::vector<started> daemons_;
};

std::string script_path() { return test_support::source_dir() + "/examples/batch/search.sbatch"; }
std::string whole_run(const std::string& f) {
  return test_support::source_dir() + "/tests/timing_driver/whole_run/" + f;
}

// An installed-like prefix: bin/ with the two scripts, timing_driver and,
// unless told otherwise, mortal_kelp as kelp.
std::string make_prefix(const test_bed& bed, const std::string& name, bool with_kelp) {
  const std::string b = bed.dir() + "/" + name + "/bin";
  fs::remove_all(bed.dir() + "/" + name);
  fs::create_directories(b);
  const auto copy = [&](const std::string& from, const std::string& to) {
    fs::copy_file(from, b + "/" + to, fs::copy_options::overwrite_existing);
  };
  copy(test_support::source_dir() + "/scripts/pvm-slurm", "pvm-slurm");
  copy(test_support::source_dir() + "/scripts/pvm-slurm-rsh", "pvm-slurm-rsh");
  copy(bin("timing_driver"), "timing_driver");
  if (with_kelp) copy(MORTAL_KELP, "kelp");
  return bed.dir() + "/" + name;
}

std::string make_run(const test_bed& bed, const std::string& name) {
  const std::string run = bed.make_run_dir(name);
  fs::copy_file(whole_run("tables/seq_d.in"), run + "/seq_d.in");
  fs::copy_file(whole_run("tables/seq_t.in"), run + "/seq_t.in");
  return run;
}

std::vector<std::string> sbatch(const std::string& run, bool wait) {
  std::vector<std::string> cmd{"sbatch", "--parsable", "--nodes=" + std::to_string(nodes),
                               "--output=" + run + "/out", "--error=" + run + "/err"};
  if (wait) cmd.push_back("--wait");
  // A copy in the run folder: the checkout may lie under /tmp, which every
  // host of the bed has of its own.
  fs::copy_file(script_path(), run + "/search.sbatch", fs::copy_options::overwrite_existing);
  cmd.push_back(run + "/search.sbatch");
  return cmd;
}

// The report of the default run of the whole-run tests, exactly.
void expect_exact_report(const std::string& run) {
  EXPECT_EQ(test_support::compare_lines(test_support::read_lines(run + "/out"),
                                        test_support::read_lines(whole_run("default_run/stdout"))),
            "")
      << "standard output";
  EXPECT_EQ(test_support::compare_lines(test_support::read_lines(run + "/fort.10"),
                                        test_support::read_lines(whole_run("default_run/fort.10"))),
            "")
      << "fort.10";
}

// The README shows the script that is submitted here, whole.
TEST(BatchJob, TheReadmeShowsTheScriptThatIsTested) {
  std::string indented;
  for (const std::string& l : test_support::read_lines(script_path())) indented += "    " + l + "\n";
  EXPECT_NE(read_file(test_support::source_dir() + "/README.md").find(indented), std::string::npos)
      << "README.md does not hold examples/batch/search.sbatch as it stands";
}

TEST(BatchJob, SearchesOnEveryNodeFailsWhenItFailsAndLeavesNothingWhenCancelled) {
  const std::string missing = slurm_cluster::missing();
  if (!missing.empty()) GTEST_SKIP() << "no SLURM here: " << missing << " not found";
  test_bed bed("slurm");
  TESTBED_UP(bed, {std::to_string(nodes), "--no-pvm"});
  slurm_cluster cluster(bed);
  const std::string why = cluster.start();
  ASSERT_EQ(why, "");
  const std::string prefix = make_prefix(bed, "prefix", true);
  const std::vector<std::string> env{"PLASMA_PREFIX=" + prefix};

  {
    SCOPED_TRACE("a whole search");
    const std::string run = make_run(bed, "search");
    const run_result r = cluster.client(sbatch(run, true), run, env, 180);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 0) << r.err << read_file(run + "/err");
    expect_exact_report(run);
    // The spawns went round the three nodes.
    std::map<std::string, int> spawns;
    const std::regex prm(R"(^ prmhost\(1\)= (\S+) *$)");
    std::smatch m;
    for (const std::string& l : test_support::read_lines(run + "/fort.1"))
      if (std::regex_match(l, m, prm)) ++spawns[m[1]];
    EXPECT_EQ(spawns, (std::map<std::string, int>{{"tbhost1", 16}, {"tbhost2", 16}, {"tbhost3", 16}}));
    // The job's error file holds the progress lines and nothing else.
    for (const std::string& l : test_support::read_lines(run + "/err"))
      EXPECT_TRUE(std::regex_search(l, std::regex(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d progress: )"))) << l;
    EXPECT_EQ(cluster.nothing_left(15), "") << "left after the job ended";
  }

  {
    SCOPED_TRACE("a search that fails");
    const std::string bare = make_prefix(bed, "prefix-without-kelp", false);
    const std::string run = make_run(bed, "failed");
    const run_result r = cluster.client(sbatch(run, true), run, {"PLASMA_PREFIX=" + bare}, 120);
    ASSERT_FALSE(r.timed_out);
    EXPECT_EQ(r.status, 3) << "sbatch --wait gives the job's exit status\n" << r.err;
    const std::vector<std::string> err = test_support::read_lines(run + "/err");
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(err.back(), "plasma error: trouble spawning kelp");
    EXPECT_EQ(cluster.nothing_left(15), "") << "left after the job failed";
  }

  {
    SCOPED_TRACE("a search cancelled, then submitted again");
    const std::string run = make_run(bed, "cancelled");
    // Member K takes (K mod 4 + 1) * 2 s over its job: results come in
    // from 2 s on, the last at 8 s.
    std::vector<std::string> slow = env;
    slow.insert(slow.end(), {"PVM_EXPORT=DEATHS_KELP", "DEATHS_KELP=slow=2"});
    const run_result r = cluster.client(sbatch(run, false), run, slow);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string job = lines_of(r.out).at(0).substr(0, r.out.find(';'));
    // Cancelled once the journal holds a result, while workers still compute.
    std::uintmax_t begun = 0;
    const std::string journal = run + "/search.journal";
    ASSERT_TRUE(wait_until(60, [&] {
      if (read_file(run + "/err").find("begun") == std::string::npos) return false;
      std::error_code ec;
      if (begun == 0) begun = fs::file_size(journal, ec) + 1;
      return fs::file_size(journal, ec) + 1 > begun;
    })) << "the search did not begin, or no result came:\n" << read_file(run + "/err");
    const run_result c = cluster.client({"scancel", job});
    EXPECT_EQ(c.status, 0) << c.err;
    EXPECT_EQ(cluster.nothing_left(20), "") << "left after scancel";
    // The job may still be COMPLETING (its steps being ended) for a moment.
    run_result state;
    EXPECT_TRUE(wait_until(60, [&] {
      state = cluster.client({"scontrol", "show", "job", job});
      return state.out.find("JobState=COMPLETING") == std::string::npos;
    })) << state.out;
    EXPECT_NE(state.out.find("JobState=CANCELLED"), std::string::npos) << state.out;
    EXPECT_EQ(read_file(run + "/out").find("MAXFITNESS"), std::string::npos) << "it ended first";

    // Again, without slow workers: the journal answers what came back, the
    // workers the rest, and the report is the undisturbed one.
    const run_result again = cluster.client(sbatch(run, true), run, env, 180);
    ASSERT_FALSE(again.timed_out);
    EXPECT_EQ(again.status, 0) << again.err << read_file(run + "/err");
    expect_exact_report(run);
    EXPECT_EQ(cluster.nothing_left(15), "") << "left after the job ended";
  }
}

// A task of the batch node's daemon that outlives the daemon (there, one that
// ignores SIGTERM; in a search, a worker spawned as the job is cancelled,
// which waits for its gone daemon) leaves the job's process tree, where
// SLURM's end of the job does not reach it: it is ended with the job all the
// same.
TEST(BatchJob, ATaskThatOutlivesItsDaemonIsEndedWithTheJob) {
  const std::string missing = slurm_cluster::missing();
  if (!missing.empty()) GTEST_SKIP() << "no SLURM here: " << missing << " not found";
  test_bed bed("slurm-outlives");
  TESTBED_UP(bed, {std::to_string(nodes), "--no-pvm"});
  slurm_cluster cluster(bed);
  ASSERT_EQ(cluster.start(), "");
  const std::string prefix = make_prefix(bed, "prefix", false);
  const std::string run = bed.make_run_dir("outlives");
  const std::string ready = run + "/ready";
  test_support::write_file(run + "/stubborn", "#!/bin/sh\ntrap '' TERM\n: >'" + ready +
                                                  "'\nexec sleep 600\n");
  fs::permissions(run + "/stubborn", fs::perms::owner_all);
  test_support::write_file(
      run + "/job.sbatch",
      "#!/bin/bash\nexec \"$PLASMA_PREFIX/bin/pvm-slurm\" -- sh -c 'printf \"spawn " + run +
          "/stubborn\\nquit\\n\" | \"$PVM_ROOT/lib/pvm\" && exec sleep 600'\n");
  const run_result r =
      cluster.client({"sbatch", "--parsable", "--nodes=1", "--output=" + run + "/out",
                      "--error=" + run + "/err", run + "/job.sbatch"},
                     run, {"PLASMA_PREFIX=" + prefix});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string job = lines_of(r.out).at(0).substr(0, r.out.find(';'));
  ASSERT_TRUE(wait_until(60, [&] { return fs::exists(ready); }))
      << "the task did not start:\n" << read_file(run + "/out") << read_file(run + "/err");
  const run_result c = cluster.client({"scancel", job});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(cluster.nothing_left(20), "") << "left after scancel";
}

// The README shows the Python search's script and its batch script, whole.
TEST(BatchJob, TheReadmeShowsThePythonSearchThatIsTested) {
  const std::string readme = read_file(test_support::source_dir() + "/README.md");
  for (const char* name : {"python-search.sbatch", "my_search.py"}) {
    std::string indented;
    for (const std::string& l :
         test_support::read_lines(test_support::source_dir() + "/examples/batch/" + name))
      indented += l.empty() ? "\n" : "    " + l + "\n";
    EXPECT_NE(readme.find(indented), std::string::npos)
        << "README.md does not hold examples/batch/" << name << " as it stands";
  }
}

TEST(BatchJob, APythonSearchRunsOnEveryNodeKeepsItsJournalLeavesNothingWhenCancelledAndResumes) {
#ifdef PYTHON_MODULE_SANITIZED
  GTEST_SKIP() << "the sanitizer build's Python module needs its run-time preloaded; the normal "
                  "build runs this test";
#endif
  const std::string missing = slurm_cluster::missing();
  if (!missing.empty()) GTEST_SKIP() << "no SLURM here: " << missing << " not found";
  test_bed bed("slurm-python");
  TESTBED_UP(bed, {std::to_string(nodes), "--no-pvm"});
  slurm_cluster cluster(bed);
  const std::string why = cluster.start();
  ASSERT_EQ(why, "");
  const std::string prefix = make_prefix(bed, "prefix", true);
  // The package as installed: the build's folder, with the farm's watcher
  // beside the compiled half (where pip puts it).
  fs::create_directories(prefix + "/python");
  fs::copy(PLASMA_PACKAGE_DIR, prefix + "/python/plasma", fs::copy_options::recursive);
  fs::copy_file(bin("plasma_master_watch"), prefix + "/python/plasma/plasma_master_watch");
  const std::vector<std::string> env{"PLASMA_PREFIX=" + prefix, "PLASMA_PYTHON=/usr/bin/python3",
                                     "PYTHONPATH=" + prefix + "/python",
                                     "MPLCONFIGDIR=" + bed.dir() + "/mpl"};
  // A run folder with the example tables (every row of them is a vector),
  // the search and its batch script; the sbatch command line for it.
  const std::string batch = test_support::source_dir() + "/examples/batch/";
  const auto make_python_run = [&](const std::string& name) {
    const std::string dir = bed.make_run_dir(name);
    for (const char* table : {"seq_d.in", "seq_t.in"})
      fs::copy_file(test_support::source_dir() + "/examples/" + table, dir + "/" + table);
    for (const char* file : {"my_search.py", "python-search.sbatch"})
      fs::copy_file(batch + file, dir + "/" + file);
    return dir;
  };
  const auto python_sbatch = [&](const std::string& dir, bool wait) {
    std::vector<std::string> cmd{"sbatch", "--parsable", "--nodes=" + std::to_string(nodes),
                                 "--output=" + dir + "/out", "--error=" + dir + "/err"};
    if (wait) cmd.push_back("--wait");
    cmd.push_back(dir + "/python-search.sbatch");
    return cmd;
  };
  const std::string run = make_python_run("python");
  const std::vector<std::string> submit = python_sbatch(run, true);

  const run_result r = cluster.client(submit, run, env, 300);
  ASSERT_FALSE(r.timed_out);
  ASSERT_EQ(r.status, 0) << r.err << read_file(run + "/err");
  const std::vector<std::string> out = test_support::read_lines(run + "/out");
  ASSERT_EQ(out.size(), 21u) << read_file(run + "/out");
  for (int gen = 0; gen < 20; ++gen)
    EXPECT_EQ(out[std::size_t(gen)].rfind("gen= " + std::to_string(gen) + "  best: ", 0), 0u)
        << out[std::size_t(gen)];
  EXPECT_EQ(out.back(), "picture: search.png");
  EXPECT_TRUE(fs::file_size(run + "/search.png") > 0);
  // The journal holds results computed on every node.
  const run_result listing = test_support::run({bin("plasma_journal"), run + "/search.journal"}, run);
  ASSERT_EQ(listing.status, 0) << listing.err;
  std::map<std::string, int> hosts;
  const std::vector<std::string> rows = lines_of(listing.out);
  for (std::size_t i = 1; i < rows.size(); ++i) {
    std::istringstream row(rows[i]);
    std::string when, host;
    std::getline(row, when, '\t');
    std::getline(row, host, '\t');
    ++hosts[host];
  }
  EXPECT_EQ(hosts.size(), std::size_t(nodes)) << listing.out;
  EXPECT_EQ(cluster.nothing_left(15), "") << "left after the job ended";

  // Submitted again, it is answered from the journal: the same lines, not
  // one record more.
  // (The journal's sync marks are not records: the listing counts these.)
  const run_result again = cluster.client(submit, run, env, 300);
  ASSERT_FALSE(again.timed_out);
  ASSERT_EQ(again.status, 0) << again.err << read_file(run + "/err");
  EXPECT_EQ(test_support::read_lines(run + "/out"), out);
  const run_result relisting = test_support::run({bin("plasma_journal"), run + "/search.journal"}, run);
  ASSERT_EQ(relisting.status, 0) << relisting.err;
  EXPECT_EQ(lines_of(relisting.out).size(), rows.size());
  EXPECT_EQ(cluster.nothing_left(15), "") << "left after the job ended";

  // Cancelled while slow workers compute (a killed Python master): nothing
  // is left on any node; submitted again, it finishes as the undisturbed
  // search did.
  const std::string cancelled = make_python_run("python-cancelled");
  std::vector<std::string> slow = env;
  slow.insert(slow.end(), {"PVM_EXPORT=DEATHS_KELP", "DEATHS_KELP=slow=2"});
  const run_result started = cluster.client(python_sbatch(cancelled, false), cancelled, slow);
  ASSERT_EQ(started.status, 0) << started.err;
  const std::string job = lines_of(started.out).at(0).substr(0, started.out.find(';'));
  const std::string journal = cancelled + "/search.journal";
  ASSERT_TRUE(wait_until(120, [&] {
    // A record listed: a result came (the header and a sync mark are no record).
    const run_result l = test_support::run({bin("plasma_journal"), journal}, cancelled);
    return l.status == 0 && lines_of(l.out).size() > 1;
  })) << "no result came:\n" << read_file(cancelled + "/err");
  const run_result c = cluster.client({"scancel", job});
  EXPECT_EQ(c.status, 0) << c.err;
  EXPECT_EQ(cluster.nothing_left(20), "") << "left after scancel";
  run_result state;
  EXPECT_TRUE(wait_until(60, [&] {
    state = cluster.client({"scontrol", "show", "job", job});
    return state.out.find("JobState=COMPLETING") == std::string::npos;
  })) << state.out;
  EXPECT_NE(state.out.find("JobState=CANCELLED"), std::string::npos) << state.out;
  EXPECT_EQ(read_file(cancelled + "/out").find("picture:"), std::string::npos) << "it ended first";
  const run_result resumed = cluster.client(python_sbatch(cancelled, true), cancelled, env, 300);
  ASSERT_FALSE(resumed.timed_out);
  EXPECT_EQ(resumed.status, 0) << resumed.err << read_file(cancelled + "/err");
  EXPECT_EQ(test_support::read_lines(cancelled + "/out"), out);
  EXPECT_EQ(cluster.nothing_left(15), "") << "left after the job ended";
}

// The node's side of a daemon's job step (pvm-slurm-rsh --on-node) lasts as
// long as what its command left running in the background (a slave pvmd
// goes there, its tasks with it) and leaves nothing of it however the step
// ends: the daemon ending, the step ended by a signal (scancel), or the
// step's script killed outright before it could act (SIGKILL once a job's
// KillWait is over), when a watcher outside the step ends what is left.
// No SLURM needed: the script is run as the step would run it.
TEST(NodeStep, LastsAsLongAsItsDaemonAndLeavesNothingHoweverItEnds) {
  const std::string script = test_support::source_dir() + "/scripts/pvm-slurm-rsh";
  // Two processes left in the background, as a daemon and its task: each
  // ends when the file "stop" appears, or at the latest when the test's
  // folder (its file "pids") is gone, so a failed case leaves none running.
  const std::string command =
      ": >pids; for k in 1 2; do (while [ ! -e stop ] && [ -e pids ]; do sleep 0.1; done) & "
      "echo $! >>pids; done";
  // The watcher of the step's script: "... pvm-slurm-rsh --watch PID ...".
  const auto watchers = [](pid_t step) {
    std::vector<int> found;
    const std::string mark = std::string("--watch") + '\0' + std::to_string(step) + '\0';
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (read_file(e.path().string() + "/cmdline").find(mark) != std::string::npos &&
          !testbed::process_gone(std::stoi(name)))
        found.push_back(std::stoi(name));
    }
    return found;
  };
  const struct {
    const char* how;
    int signal;  // 0: the background processes end by themselves
  } cases[] = {{"the daemon ends", 0}, {"TERM", SIGTERM}, {"KILL", SIGKILL}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const test_support::scratch_dir scratch("node-step");
    const std::string dir = scratch.path().string();
    test_support::process step({script, "--on-node", command}, dir, {"PVM_TMP=" + dir + "/tmp"});
    std::vector<int> left;
    ASSERT_TRUE(wait_until(30, [&] {
      left.clear();
      std::istringstream in(read_file(dir + "/pids"));
      for (int pid; in >> pid;) left.push_back(pid);
      return left.size() == 2 && !watchers(step.pid()).empty();
    })) << "the command did not start, or no watcher: " << read_file(dir + "/pids");
    if (c.signal == 0)
      test_support::write_file(dir + "/stop", "");
    else
      ASSERT_EQ(::kill(step.pid(), c.signal), 0);
    const run_result r = step.finish(std::chrono::seconds(60));
    ASSERT_FALSE(r.timed_out) << r.err;
    if (c.signal == SIGKILL) {
      EXPECT_EQ(r.signal, SIGKILL);
    } else {
      EXPECT_EQ(r.status, c.signal == 0 ? 0 : 143) << r.err;
      EXPECT_FALSE(fs::exists(dir + "/tmp")) << "the daemon's PVM_TMP is left";
    }
    EXPECT_TRUE(wait_until(30, [&] {
      return std::all_of(left.begin(), left.end(), testbed::process_gone);
    })) << "left running: " << describe(left[0]) << ", " << describe(left[1]);
    std::vector<int> w;
    EXPECT_TRUE(wait_until(30, [&] { return (w = watchers(step.pid())).empty(); }))
        << "the watcher did not end: " << describe(w.at(0));
  }
}

}  // namespace
