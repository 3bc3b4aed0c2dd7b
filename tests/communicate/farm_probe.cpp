// Opens a farm of rule_worker (argv[1] workers, default 2; argv[2] "lines"
// for the progress display's lines) and evaluates one vector, as a program
// of one's own would; prints what it got or the farm_error, and ends
// normally either way: the master object never ends the process.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "communicate/farm.h"

int main(int argc, char** argv) {
  communicate::farm_options o;
  o.program = "rule_worker";
  o.workers = argc > 1 ? std::atoi(argv[1]) : 2;
  if (argc > 2 && std::string(argv[2]) == "lines") o.settings.progress = communicate::progress_mode::lines;
  try {
    communicate::farm f(o);
    const std::vector<double> x{1.0, 2.0};
    const auto r = f.evaluate(x, 2);
    std::printf("ok %d reals\n", r.count);
  } catch (const communicate::farm_error& e) {
    std::printf("farm_error: %s\n", e.what());
  }
  std::printf("alive\n");
  return 0;
}
