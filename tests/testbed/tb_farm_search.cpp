// A search as the master object runs it, for the bed: a farm of N
// rule_worker (tests/workers/) over every host, G generations of 2 N vectors
// of 4 reals, each answer checked against rule_worker's rule. In generation
// CUT (when given), HOST is taken out of the virtual machine while the
// generation waits for its results (its daemon and its workers end).
// Prints one line a generation, "gen G exact live L", and "done" at the end;
// a farm_error or a wrong answer: its line ("farm_error: ...", "wrong ...")
// and status 1.
//
//   tb_farm_search N G [CUT HOST]
#include <pvm3.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "communicate/farm.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 5) {
    std::fprintf(stderr, "usage: tb_farm_search N G [CUT HOST]\n");
    return 2;
  }
  const int n = std::atoi(argv[1]), gens = std::atoi(argv[2]);
  const int cut = argc == 5 ? std::atoi(argv[3]) : -1;
  std::string host = argc == 5 ? argv[4] : "";
  int gen = 0;
  bool cut_done = false;
  try {
    communicate::farm_options o;
    o.program = "rule_worker";
    o.workers = n;
    o.interrupt_period = std::chrono::milliseconds(50);
    o.interrupted = [&] {
      if (gen == cut && !cut_done) {
        cut_done = true;
        char* names[1] = {host.data()};
        int status = 0;
        const int info = pvm_delhosts(names, 1, &status);
        std::printf("delhost %s %d\n", host.c_str(), info < 0 ? info : status);
      }
      return false;
    };
    communicate::farm f(o);
    constexpr int k = 4;
    for (gen = 0; gen < gens; ++gen) {
      const int jobs = 2 * n;
      std::vector<double> x;
      for (int i = 0; i < jobs; ++i) {
        // -2: rule_worker answers after x[1] ms, so that every member holds
        // a job when the host goes.
        x.insert(x.end(), {-2.0, gen == cut ? 400.0 : 1.0, double(gen), double(i)});
      }
      const auto r = f.evaluate(x, k);
      for (int i = 0; i < jobs; ++i) {
        const double* v = &x[std::size_t(i) * k];
        const double want[3] = {v[0] + v[1] + v[2] + v[3], double(k), v[3]};
        for (int j = 0; j < 3; ++j)
          if (r.count != 3 || r.reals[std::size_t(i) * 3 + std::size_t(j)] != want[j]) {
            std::printf("wrong answer gen %d vector %d\n", gen, i);
            return 1;
          }
      }
      std::printf("gen %d exact live %d\n", gen, f.live());
      std::fflush(stdout);
    }
    f.stop();
  } catch (const communicate::farm_error& e) {
    std::printf("farm_error: %s\n", e.what());
    return 1;
  }
  std::printf("done\n");
  return 0;
}
