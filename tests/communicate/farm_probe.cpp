// Opens a farm of rule_worker and evaluates one batch, as a program of one's
// own would; prints what it got or the farm_error, and ends normally either
// way: the master object never ends the process.
//
//   farm_probe [WORKERS] [WORD ...]      (2 workers by default)
//
// lines   the progress display's lines
// hang    a batch of one vector per worker that rule_worker never answers;
//         once the batch waits (every job sent) the file "waiting" is made in
//         the working folder, so a test can kill this process mid-batch
// keep    end_with_master off: the workers are left as they are when this
//         process ends
// stream  the vectors submitted and waited for with next() instead of a batch
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "communicate/farm.h"

int main(int argc, char** argv) {
  communicate::farm_options o;
  o.program = "rule_worker";
  o.workers = argc > 1 ? std::atoi(argv[1]) : 2;
  bool hang = false;
  bool stream = false;
  bool told = false;
  for (int i = 2; i < argc; ++i) {
    const std::string w = argv[i];
    if (w == "lines") o.settings.progress = communicate::progress_mode::lines;
    if (w == "keep") o.settings.end_with_master = false;
    if (w == "hang") hang = true;
    if (w == "stream") stream = true;
  }
  std::vector<double> x{1.0, 2.0};
  if (hang) {
    x.clear();
    for (int i = 0; i < o.workers; ++i) x.insert(x.end(), {-3.0, double(i)});
    o.interrupted = [&told] {
      if (!told) std::ofstream("waiting").put('\n');
      told = true;
      return false;
    };
    o.interrupt_period = std::chrono::milliseconds(10);
  }
  try {
    communicate::farm f(o);
    if (stream) {
      f.submit(x, 2);
      while (f.pending() > 0)
        if (const auto r = f.next(std::chrono::hours(1)))
          std::printf("ticket %llu\n", static_cast<unsigned long long>(r->id));
    } else {
      const auto r = f.evaluate(x, 2);
      std::printf("ok %d reals\n", r.count);
    }
  } catch (const communicate::farm_error& e) {
    std::printf("farm_error: %s\n", e.what());
  }
  std::printf("alive\n");
  return 0;
}
