// A multi-host PVM test bed (scripts/testbed) for one test: brought up in
// the test, taken down by the destructor on every path, so a failing
// assertion leaves no namespace, veth or daemon behind. Where namespaces
// cannot be made, up() skips the test with the script's reason.
//
//   test_bed bed("case_name");
//   TESTBED_UP(bed, {"3", "--names", "alpha,beta,gamma"});
//   auto r = bed.exec(1, {bin("tb_probe"), "conf"});
#pragma once

#include <pvm3.h>
#include <sys/stat.h>

#include <cstdio>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "support/daemon.h"
#include "support/files.h"
#include "support/process.h"

#ifndef TESTBED_BEDS_DIR
#error "define TESTBED_BEDS_DIR (the folder holding the test beds of this build)"
#endif

namespace testbed {

using test_support::run_result;

inline std::string script() { return test_support::source_dir() + "/scripts/testbed"; }
inline std::string bin(const std::string& name) { return test_support::bin_dir() + "/" + name; }

// Status 77 from the script: namespaces cannot be made here.
constexpr int cannot_make_namespaces = 77;

class test_bed {
 public:
  // The instance folder: beds/NAME in the build tree, or under root when
  // given (the tests use that to put a bed under /tmp).
  explicit test_bed(const std::string& name, const std::string& root = TESTBED_BEDS_DIR)
      : dir_(root + "/" + name) {
    // The folder is this test's own: what is not a bed (the remains of an
    // older build) is cleared, or the script would refuse it.
    if (!std::filesystem::exists(dir_ + "/.testbed")) std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(root);
    std::filesystem::create_directories(logs());
  }
  test_bed(const test_bed&) = delete;
  test_bed& operator=(const test_bed&) = delete;
  ~test_bed() { down(); }

  const std::string& dir() const { return dir_; }
  std::string host_dir(int k) const { return dir_ + "/hosts/" + std::to_string(k); }

  // Runs "testbed -d DIR ARGS..."; its output is left in the logs folder.
  run_result script_run(std::vector<std::string> args, int timeout_s = 60) const {
    std::vector<std::string> argv{script(), "-d", dir_};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::run(argv, logs(), timeout_s);
  }

  // up N with the given options; the programs folder is always shared, so
  // the hosts see it even when the build lies under /tmp.
  run_result up(std::vector<std::string> args) {
    args.insert(args.begin(), "up");
    args.push_back("--share");
    args.push_back(test_support::bin_dir());
    auto r = script_run(args, 120);
    was_up_ = true;
    return r;
  }

  void down() {
    if (!was_up_) return;
    auto r = script_run({"down"}, 60);
    if (r.status != 0) ADD_FAILURE() << "testbed down failed: " << r.err;
    was_up_ = false;
  }

  // Runs a command on host K (number or name) in folder cwd (default: the
  // bed's folder), bounded by timeout_s.
  run_result exec(const std::string& host, const std::vector<std::string>& cmd,
                  const std::string& cwd = "", int timeout_s = 60,
                  const std::string& hostname = "") const {
    std::vector<std::string> args{"exec", host};
    if (!hostname.empty()) {
      args.push_back("--hostname");
      args.push_back(hostname);
    }
    args.push_back("--cwd");
    args.push_back(cwd.empty() ? dir_ : cwd);
    args.push_back("--");
    args.insert(args.end(), cmd.begin(), cmd.end());
    return script_run(args, timeout_s);
  }
  run_result exec(int host, const std::vector<std::string>& cmd, const std::string& cwd = "",
                  int timeout_s = 60, const std::string& hostname = "") const {
    return exec(std::to_string(host), cmd, cwd, timeout_s, hostname);
  }

  // "K NAME NAMESPACE PID..." per host, from the script.
  struct host_status {
    int number;
    std::string name, ns;
    std::vector<int> pids;
  };
  std::vector<host_status> status() const {
    std::vector<host_status> hosts;
    auto r = script_run({"status"});
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
      std::istringstream l(line);
      host_status h;
      if (!(l >> h.number >> h.name >> h.ns)) continue;
      for (int p; l >> p;) h.pids.push_back(p);
      hosts.push_back(h);
    }
    return hosts;
  }

  // A fresh working folder inside the bed (visible on every host).
  std::string make_run_dir(const std::string& name) const {
    const std::string d = dir_ + "/runs/" + name;
    std::filesystem::remove_all(d);
    std::filesystem::create_directories(d);
    return d;
  }

 private:
  std::string logs() const { return dir_ + ".logs"; }

  std::string dir_;
  bool was_up_ = false;
};

// Brings the bed up, or skips the test when namespaces cannot be made here.
#define TESTBED_UP(bed, ...)                                                          \
  do {                                                                                \
    auto up_result_ = (bed).up(__VA_ARGS__);                                          \
    if (up_result_.status == ::testbed::cannot_make_namespaces)                       \
      GTEST_SKIP() << "no multi-host test bed here: " << up_result_.err;              \
    ASSERT_EQ(up_result_.status, 0) << "testbed up failed:\n" << up_result_.err;      \
  } while (0)

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Whether a process has ended (gone, or a zombie nobody reaped yet).
inline bool process_gone(int pid) {
  const std::string stat = test_support::read_file("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  const auto close = stat.rfind(')');
  return close != std::string::npos && stat.size() > close + 2 && stat[close + 2] == 'Z';
}

// Live processes of a bed: every daemon and task of it carries TESTBED_DIR
// in its environment.
inline std::vector<int> bed_processes(const std::string& dir) {
  std::vector<int> pids;
  const std::string mark = "TESTBED_DIR=" + dir;
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const int pid = std::stoi(name);
    if (process_gone(pid)) continue;
    const std::string env = test_support::read_file(e.path().string() + "/environ");
    std::size_t at = 0;
    for (std::size_t end; (end = env.find('\0', at)) != std::string::npos; at = end + 1)
      if (env.compare(at, end - at, mark) == 0) pids.push_back(pid);
  }
  return pids;
}

// The names of a bed's namespaces start with this (see scripts/testbed).
inline std::string namespace_prefix(const std::string& dir) {
  const std::string cmd = "printf %s '" + dir + "' | sha1sum";
  std::string out(64, '\0');
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return "?";
  out.resize(fread(out.data(), 1, out.size(), p));
  pclose(p);
  return "tb" + out.substr(0, 8);
}

// Names of the machine's network namespaces.
inline std::vector<std::string> namespaces() {
  std::vector<std::string> names;
  const std::string d = "/run/netns";
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(d, ec)) names.push_back(e.path().filename());
  return names;
}

}  // namespace testbed
