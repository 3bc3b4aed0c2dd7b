// Digit generation against an independent oracle, on seeded random values:
// the C library prints the exact decimal expansion when asked for enough
// digits, and rounding that expansion half away from zero needs only a look
// at the first digit dropped. RECORDS_DIGITS_SEED changes the seed.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "records/records.h"
#include "support/scratch.h"

#include "io_internal.h"

namespace {

// Digits of |v| to n significant places, and the exponent, from the exact
// expansion.
std::string oracle_significant(double v, int n, int* e) {
  static char buf[1200];
  std::snprintf(buf, sizeof buf, "%.900e", std::fabs(v));
  std::string digits;
  const char* p = buf;
  for (; *p != 'e'; ++p)
    if (*p != '.') digits += *p;
  *e = std::atoi(p + 1);
  std::string out = digits.substr(0, static_cast<std::size_t>(n));
  if (digits[static_cast<std::size_t>(n)] >= '5') {
    int i = n - 1;
    for (; i >= 0 && out[static_cast<std::size_t>(i)] == '9'; --i) out[static_cast<std::size_t>(i)] = '0';
    if (i >= 0) {
      ++out[static_cast<std::size_t>(i)];
    } else {
      out[0] = '1';
      ++*e;
    }
  }
  return out;
}

// Integer digits (none for 0) then d decimals of |v|, from the exact expansion.
std::string oracle_fixed(double v, int d) {
  static char buf[2000];
  std::snprintf(buf, sizeof buf, "%.1100f", std::fabs(v));
  std::string s = buf;
  const std::size_t point = s.find('.');
  std::string digits = s.substr(0, point) + s.substr(point + 1, static_cast<std::size_t>(d));
  const bool up = s[point + 1 + static_cast<std::size_t>(d)] >= '5';
  if (up) {
    int i = static_cast<int>(digits.size()) - 1;
    for (; i >= 0 && digits[static_cast<std::size_t>(i)] == '9'; --i) digits[static_cast<std::size_t>(i)] = '0';
    if (i >= 0) ++digits[static_cast<std::size_t>(i)];
    else digits.insert(0, "1");
  }
  const std::size_t nz = digits.find_first_not_of('0');
  const std::size_t int_len = digits.size() - static_cast<std::size_t>(d);
  // Leading zeros of the integer part are dropped.
  const std::size_t drop = nz == std::string::npos ? int_len : std::min(nz, int_len);
  return digits.substr(drop);
}

class value_source {
 public:
  explicit value_source(std::uint64_t seed) : rng_(seed) {}
  double next() {
    switch (rng_() % 6) {
      case 0: {  // any finite double
        double v;
        do {
          const std::uint64_t bits = rng_();
          std::memcpy(&v, &bits, sizeof v);
        } while (!std::isfinite(v));
        return v;
      }
      case 1:  // short decimals: near halves at every precision
        return static_cast<double>(rng_() % 2000000) / std::pow(10.0, static_cast<double>(rng_() % 9));
      case 2:  // binary fractions: exact halves at the decimal place before the last
        return std::ldexp(static_cast<double>(rng_() % 100000), -static_cast<int>(rng_() % 12));
      case 3:  // integers near 2^53 ending in 5: exact halves among the significant digits
        return static_cast<double>((rng_() % 900000000000000ull) * 10 + 5);
      case 4:  // values close to powers of ten, where carries change the exponent
        return std::nextafter(std::pow(10.0, static_cast<double>(static_cast<int>(rng_() % 40) - 20)),
                              (rng_() & 1) ? 0.0 : 1e300);
      default:  // free-form real range
        return std::ldexp(static_cast<double>(rng_() >> 11), static_cast<int>(rng_() % 120) - 100);
    }
  }
  int below(int n) { return static_cast<int>(rng_() % static_cast<std::uint64_t>(n)); }

 private:
  std::mt19937_64 rng_;
};

std::uint64_t seed() {
  const char* s = std::getenv("RECORDS_DIGITS_SEED");
  return s ? std::strtoull(s, nullptr, 10) : 977;
}

TEST(DigitsRandom, SignificantDigitsMatchTheExactExpansion) {
  value_source src(seed());
  for (int i = 0; i < 20000; ++i) {
    const double v = src.next();
    if (v == 0) continue;
    const int n = 1 + src.below(20);
    int e_want = 0;
    const std::string want = oracle_significant(v, n, &e_want);
    char got[records::detail::max_significant];
    const int e = records::detail::significant_digits(v, n, got);
    ASSERT_EQ(std::string(got, static_cast<std::size_t>(n)), want) << v << " to " << n;
    ASSERT_EQ(e, e_want) << v << " to " << n;
  }
}

TEST(DigitsRandom, FixedDigitsMatchTheExactExpansion) {
  value_source src(seed() + 1);
  static char got[400 + records::detail::max_decimals];
  for (int i = 0; i < 20000; ++i) {
    double v = src.next();
    if (std::fabs(v) > 1e30) v = std::fmod(v, 1e30);
    const int d = src.below(14);
    int count = 0;
    const int int_digits = records::detail::fixed_digits(v, d, got, &count);
    const std::string want = oracle_fixed(v, d);
    ASSERT_EQ(std::string(got, static_cast<std::size_t>(count)), want) << v << " to " << d;
    ASSERT_EQ(int_digits, count - d) << v << " to " << d;
  }
}

TEST(DigitsRandom, FreeFormRealsReadBackAsTheirFifteenDigits) {
  test_support::scratch_dir dir("records", true);
  value_source src(seed() + 2);
  constexpr int n = 3000;
  static double x[n], y[n];
  for (int i = 0; i < n; ++i) {
    x[i] = src.next();
    records::write_free(40, {x[i]});
  }
  records::close(40);
  ASSERT_EQ(records::read_free(40, records::handles::nothing, {std::span<double>(y)}), 0);
  records::close(40);
  for (int i = 0; i < n; ++i) {
    if (x[i] == 0) {
      EXPECT_EQ(y[i], 0.0);
      continue;
    }
    int e = 0;
    const std::string d = oracle_significant(x[i], 15, &e);
    const std::string text = (std::signbit(x[i]) ? "-" : "") + d.substr(0, 1) + "." + d.substr(1) +
                             "e" + std::to_string(e);
    ASSERT_EQ(y[i], std::strtod(text.c_str(), nullptr)) << x[i] << " as " << text;
  }
}

}  // namespace
