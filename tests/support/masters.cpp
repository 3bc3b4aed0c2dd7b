/*
 * Gives each master run its own numbered folder, runs the program there within the time bound, and
 * then collects its output and fort.1.
 */
#include "support/masters.h"

#include <filesystem>

#include "support/daemon.h"
#include "support/files.h"

namespace test_support {

std::string fresh_work_dir() {
  static int count = 0;
  const std::string dir = pvm_environment::daemon()->work_dir() + "/m" + std::to_string(++count);
  std::filesystem::create_directories(dir);
  return dir;
}

master_run run_master(const std::string& program, const std::vector<std::string>& args,
                      int timeout_s) {
  const std::string dir = fresh_work_dir();
  std::vector<std::string> argv = {bin_dir() + "/" + program};
  argv.insert(argv.end(), args.begin(), args.end());
  master_run p;
  p.r = run(argv, dir, timeout_s);
  // Read once run has returned, with the program ended or killed; a missing file gives no lines.
  p.fort1 = read_lines(dir + "/fort.1");
  return p;
}

}  // namespace test_support
