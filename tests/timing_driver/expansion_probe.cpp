// subfort's own expansion, without a farm: this program brings its own subq,
// which the linker takes instead of the library's, and writes each parameter
// vector subfort hands it to the file "vectors", one vector a line, as
// hexadecimal floats (exact). subfort reads seq_d.in and seq_t.in and writes
// its echo and report as usual.
//   expansion_probe
// evaluates the row pairs listed in the file "pairs" (one "t d" a line) as
// candidates, in calls of at most 200 (the first call's limit).
#include <cstdint>
#include <cstdio>

#include "records/records.h"
#include "timing_driver/timing_driver.h"

namespace {

std::FILE* out = nullptr;
timing_driver::real_list listin{};
timing_driver::real_list plistout{};

}  // namespace

namespace timing_driver {

void subq(const std::int32_t& maxgen, const std::int32_t& ipopsize, const std::int32_t& nin,
          std::int32_t& nout, const real_list& plistin, real_list& results) {
  (void)maxgen;
  for (std::int32_t c = 0; c < ipopsize; ++c) {
    for (std::int32_t k = 1; k <= nin; ++k) {
      std::fprintf(out, k == 1 ? "%a" : " %a", plistin(c * nin + k));
    }
    std::fputc('\n', out);
  }
  nout = 2;
  for (std::int32_t c = 1; c <= 2 * ipopsize; ++c) results(c) = 0.0;
}

}  // namespace timing_driver

int main() {
  std::FILE* in = std::fopen("pairs", "r");
  if (!in) return 2;
  static double t[100000], d[100000];
  int pairs = 0;
  while (pairs < 100000 && std::fscanf(in, "%lf %lf", &t[pairs], &d[pairs]) == 2) ++pairs;
  std::fclose(in);
  out = std::fopen("vectors", "w");
  if (!out || pairs < 1) return 2;
  const std::int32_t calls = (pairs + 199) / 200;
  int next = 0;
  for (std::int32_t call = 0; call < calls; ++call) {
    std::int32_t n = 0;
    for (; n < 200 && next < pairs; ++n, ++next) {
      listin(2 * n + 1) = t[next];
      listin(2 * n + 2) = d[next];
    }
    timing_driver::subfort(calls, n, 0, 0, listin, plistout);
  }
  std::fclose(out);
  records::program_end();
}
