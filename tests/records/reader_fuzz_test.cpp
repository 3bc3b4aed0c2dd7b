// Seeded random input through the free-form reader: arbitrary bytes, and
// bytes shaped like values, separators and repeat counts, read with random
// lists of targets. Nothing may fault (the sanitizer build checks memory and
// undefined behaviour); every status is 0, -1 or positive; a read after the
// end of the file meets it again. RECORDS_FUZZ_SEED and RECORDS_FUZZ_RUNS
// change the seed and the number of files.
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/records.h"
#include "support/files.h"
#include "support/scratch.h"

using records::handles;
using records::read_free;
using records::target;

namespace {

long env_or(const char* name, long fallback) {
  const char* v = std::getenv(name);
  return v ? std::strtol(v, nullptr, 10) : fallback;
}

std::string random_bytes(std::mt19937_64& rng) {
  static const std::string pieces[] = {
      "0", "1", "7", "12", "2147483647", "2147483648", "-2147483648", "9999999999", ".", "-",
      "+", "e", "E", "d", "D", "q", "*", "3*", "0*", "2*1.5", ",", ",,", "/", " ", "  ", "\t",
      "\r", "\n", "\n\n", "1.5", "-0.0", "1e308", "1e309", "1d-400", ".5", "5.", "1.5-3",
      "inf", "nan", "x", "'", "\"", "(", ")", "1.0e+", "00000000000000000000001"};
  std::uniform_int_distribution<int> kind(0, 9);
  std::uniform_int_distribution<int> len(0, 400);
  std::string s;
  const int n = len(rng);
  if (kind(rng) == 0) {  // plain random bytes, NUL and high bytes included
    for (int i = 0; i < n; ++i) s += static_cast<char>(rng() & 0xff);
  } else {
    std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
    while (static_cast<int>(s.size()) < n) s += pieces[pick(rng)];
    if (kind(rng) == 0) s += std::string(700, '9');  // a value longer than the reader keeps
  }
  return s;
}

TEST(ReaderFuzz, RandomInputNeverFaults) {
  test_support::scratch_dir dir("records", true);
  const long seed = env_or("RECORDS_FUZZ_SEED", 20240514);
  const long runs = env_or("RECORDS_FUZZ_RUNS", 3000);
  std::mt19937_64 rng(static_cast<std::uint64_t>(seed));
  std::uniform_int_distribution<int> reads(1, 12), count(0, 6), coin(0, 1);
  for (long run = 0; run < runs; ++run) {
    const std::string text = random_bytes(rng);
    // A file of its own per run: rewriting one name thousands of times is
    // what made this test slow, not the reading.
    const std::string name = "fuzz" + std::to_string(run) + ".in";
    test_support::write_file(name, text);
    records::open(20, name);
    bool ended = false;
    const int nreads = reads(rng);
    for (int r = 0; r < nreads; ++r) {
      std::int32_t i1 = 0, iv[6] = {};
      double d1 = 0, dv[6] = {};
      const int ni = count(rng), nd = count(rng);
      int status;
      if (coin(rng))
        status = read_free(20, handles::everything,
                           {i1, std::span<double>(dv, nd), std::span<std::int32_t>(iv, ni), d1});
      else
        status = read_free(20, handles::everything, {std::span<std::int32_t>(iv, ni)});
      ASSERT_TRUE(status == 0 || status == -1 || status > 0)
          << "seed " << seed << " run " << run << " status " << status;
      if (ended) {
        ASSERT_EQ(status, -1) << "seed " << seed << " run " << run;
      }
      ended = status == -1;
    }
    records::close(20);
  }
}

// Well-formed numbers of every shape read as the C library converts them
// (correctly rounded), whichever of the reader's two conversions takes them.
TEST(ReaderFuzz, RandomNumbersReadAsStrtodConvertsThem) {
  test_support::scratch_dir dir("records", true);
  std::mt19937_64 rng(static_cast<std::uint64_t>(env_or("RECORDS_FUZZ_SEED", 20240514)));
  constexpr int n = 20000;
  std::vector<std::string> texts(n);
  std::string file;
  for (std::string& t : texts) {
    const int digits = 1 + static_cast<int>(rng() % 22);
    const int point = static_cast<int>(rng() % (digits + 1));
    if (rng() % 3 == 0) t += (rng() & 1) ? "-" : "+";
    for (int i = 0; i < digits; ++i) {
      if (i == point && rng() % 2) t += '.';
      t += static_cast<char>('0' + (i < 2 && rng() % 4 == 0 ? 0 : rng() % 10));
    }
    if (rng() % 2) {
      t += "eEdD"[rng() % 4];
      if (rng() % 2) t += (rng() & 1) ? "-" : "+";
      t += std::to_string(rng() % (rng() % 4 == 0 ? 330 : 25));
    }
    file += t + ((rng() % 5 == 0) ? "\n" : " ");
  }
  test_support::write_file("numbers.in", file + "\n");
  static double got[n];
  records::open(20, "numbers.in");
  ASSERT_EQ(read_free(20, handles::nothing, {std::span<double>(got)}), 0);
  records::close(20);
  for (int i = 0; i < n; ++i) {
    std::string c = texts[i];
    for (char& ch : c)
      if (ch == 'd' || ch == 'D') ch = 'e';
    ASSERT_EQ(got[i], std::strtod(c.c_str(), nullptr)) << texts[i];
  }
}

}  // namespace
