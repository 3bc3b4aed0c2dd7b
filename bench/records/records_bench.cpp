// The record layer against the C library, side by side on the same values:
// writing 1,000,000 free-form reals to a file against fprintf("%23.14E"), and
// reading them back against a strtod loop over the same file's text. Each
// side's best of several rounds is taken; ratios below 1 mean the record
// layer is faster.
//
//   records_bench [count] [rounds]     (defaults 1000000 and 5; run it in a
//                                       scratch folder: it writes two files)
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <span>
#include <vector>

#include "records/records.h"

namespace {

using clock_type = std::chrono::steady_clock;

double seconds_since(clock_type::time_point t0) {
  return std::chrono::duration<double>(clock_type::now() - t0).count();
}

constexpr int unit = 42;

double write_records(const std::vector<double>& x) {
  const auto t0 = clock_type::now();
  records::open(unit, "bench_records.txt");
  std::size_t i = 0;
  for (; i + 3 <= x.size(); i += 3) records::write_free(unit, {x[i], x[i + 1], x[i + 2]});
  for (; i < x.size(); ++i) records::write_free(unit, {x[i]});
  records::close(unit);
  return seconds_since(t0);
}

double write_printf(const std::vector<double>& x) {
  const auto t0 = clock_type::now();
  std::FILE* f = std::fopen("bench_printf.txt", "w");
  for (std::size_t i = 0; i < x.size(); ++i) {
    std::fprintf(f, " %23.14E", x[i]);
    if (i % 3 == 2 || i + 1 == x.size()) std::fputc('\n', f);
  }
  std::fclose(f);
  return seconds_since(t0);
}

double read_records(std::vector<double>& y) {
  const auto t0 = clock_type::now();
  records::open(unit, "bench_records.txt");
  const int status = records::read_free(unit, records::handles::nothing, {std::span<double>(y)});
  records::close(unit);
  const double t = seconds_since(t0);
  if (status != 0) std::abort();
  return t;
}

// The text buffer is made once, outside the timed part, so that the C side
// is timed for reading the file and converting only.
double read_strtod(std::vector<double>& y, std::vector<char>& text) {
  const auto t0 = clock_type::now();
  std::FILE* f = std::fopen("bench_printf.txt", "rb");
  const std::size_t got = std::fread(text.data(), 1, text.size() - 1, f);
  std::fclose(f);
  text[got] = '\0';
  const char* p = text.data();
  for (double& v : y) {
    char* end;
    v = std::strtod(p, &end);
    p = end;
  }
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t n = argc > 1 ? std::strtoull(argv[1], nullptr, 10) : 1000000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

  // Values like those of the system's tables and reports: magnitudes spread
  // over 1e-6 to 1e6, both signs, full 53-bit mantissas; some in each of the
  // free-form layout's fixed and exponent forms.
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> mantissa(1.0, 10.0);
  std::uniform_int_distribution<int> exponent(-6, 6);
  std::vector<double> x(n), y(n), z(n);
  for (double& v : x) v = ((rng() & 1) ? -1 : 1) * mantissa(rng) * std::pow(10.0, exponent(rng));

  std::vector<char> text(n * 25 + n / 3 + 16);
  double w_ours = 1e9, w_c = 1e9, r_ours = 1e9, r_c = 1e9;
  for (int r = 0; r < rounds; ++r) {
    w_ours = std::min(w_ours, write_records(x));
    w_c = std::min(w_c, write_printf(x));
    r_ours = std::min(r_ours, read_records(y));
    r_c = std::min(r_c, read_strtod(z, text));
  }
  std::size_t differ = 0;
  for (std::size_t i = 0; i < n; ++i) differ += y[i] != z[i];

  std::printf("%zu free-form reals, best of %d rounds\n", n, rounds);
  std::printf("write  record layer %8.1f ms   fprintf(\"%%23.14E\") %8.1f ms   ratio %.2f\n",
              w_ours * 1e3, w_c * 1e3, w_ours / w_c);
  std::printf("read   record layer %8.1f ms   strtod loop         %8.1f ms   ratio %.2f\n",
              r_ours * 1e3, r_c * 1e3, r_ours / r_c);
  std::printf("values read back differently by the two sides: %zu\n", differ);
  std::remove("bench_records.txt");
  std::remove("bench_printf.txt");
  return 0;
}
