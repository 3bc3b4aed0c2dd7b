// A master program run as a process, in a folder of its own under the work
// folder of the binary's daemon (pvm_environment), so that every run's fort.1
// is its own.
#pragma once

#include <string>
#include <vector>

#include "support/process.h"

namespace test_support {

struct master_run {
  run_result r;
  std::vector<std::string> fort1;  // the lines of its fort.1
};

// A fresh folder m1, m2, ... under the daemon's work folder.
std::string fresh_work_dir();

// Runs the program of bin/ named program with args in a fresh work folder,
// for at most timeout_s seconds.
master_run run_master(const std::string& program, const std::vector<std::string>& args,
                      int timeout_s);

}  // namespace test_support
