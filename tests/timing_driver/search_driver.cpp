// A small genetic search through subfort, as our users drive it, for the
// journal's tests and benchmark:
//
//   search_driver GENERATIONS NTEMP NDENS [SEED]
//
// 48 candidates per generation over tables of NTEMP temperature rows and
// NDENS density rows (seq_t.in and seq_d.in in the current folder). The
// first generation is drawn at random; each later one keeps the 8 fittest
// and fills up with children of tournament winners (temperature row of one,
// density row of the other), a row moved by one now and then. The search
// converges, so it proposes the same candidates again and again. Its draws
// depend only on the seed and on the results, so two runs whose results
// are alike propose alike.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <random>

#include "records/records.h"
#include "timing_driver/timing_driver.h"

namespace {

constexpr int pop = 48;
constexpr int elite = 8;

timing_driver::real_list listin{};
timing_driver::real_list plistout{};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4 || argc > 5) {
    std::fputs("usage: search_driver GENERATIONS NTEMP NDENS [SEED]\n", stderr);
    return 2;
  }
  const std::int32_t maxgen = std::atoi(argv[1]);
  const int ntemp = std::atoi(argv[2]), ndens = std::atoi(argv[3]);
  std::mt19937 rng(argc == 5 ? static_cast<unsigned>(std::atol(argv[4])) : 1u);
  const auto draw = [&rng](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)) + 1; };

  int t[pop], d[pop];
  for (int c = 0; c < pop; ++c) {
    t[c] = draw(ntemp);
    d[c] = draw(ndens);
  }
  const std::int32_t size = pop, unused = 0;
  for (std::int32_t g = 0; g < maxgen; ++g) {
    for (int c = 0; c < pop; ++c) {
      listin(2 * c + 1) = t[c];
      listin(2 * c + 2) = d[c];
    }
    timing_driver::subfort(maxgen, size, unused, unused, listin, plistout);

    // Fittest first; among equals the earlier candidate.
    int order[pop];
    std::iota(order, order + pop, 0);
    std::stable_sort(order, order + pop,
                     [](int a, int b) { return plistout(2 * a + 1) > plistout(2 * b + 1); });
    int nt[pop], nd[pop];
    for (int c = 0; c < elite; ++c) {
      nt[c] = t[order[c]];
      nd[c] = d[order[c]];
    }
    const auto tournament = [&]() {
      const int a = draw(pop) - 1, b = draw(pop) - 1;
      return plistout(2 * a + 1) >= plistout(2 * b + 1) ? a : b;
    };
    for (int c = elite; c < pop; ++c) {
      const int p = tournament(), q = tournament();
      nt[c] = t[p];
      nd[c] = d[q];
      if (draw(10) == 1) nt[c] = std::clamp(nt[c] + (draw(2) == 1 ? 1 : -1), 1, ntemp);
      if (draw(10) == 1) nd[c] = std::clamp(nd[c] + (draw(2) == 1 ? 1 : -1), 1, ndens);
    }
    std::copy(nt, nt + pop, t);
    std::copy(nd, nd + pop, d);
  }
  records::program_end();
}
