// Reading a journal: journal::scan (what a master and plasma_journal do on
// opening a file) and journal::salvage on 1 MB files, a whole one and
// crafted ones whose bad spot is followed by many candidates for a whole
// record. No daemon.
//
//   bench_journal_scan [ROUNDS]      median milliseconds of ROUNDS (5)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/bench_support.h"
#include "journal.h"

namespace {

namespace journal = communicate::journal;

constexpr std::size_t file_size = 1 << 20;
constexpr std::uint32_t max_body = 4 + 4 + 8 + 1 + 30 + 1 + 64 + 4 + 4 + 160000;

std::uint32_t crc32(const std::string& s) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (const char ch : s) {
    c ^= static_cast<unsigned char>(ch);
    for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

template <typename T>
void put(std::string& s, T x) {
  std::uint64_t v = 0;
  std::memcpy(&v, &x, sizeof x);
  for (std::size_t i = 0; i < sizeof x; ++i) s += static_cast<char>(v >> (8 * i));
}

// A whole record of 20 reals and a result of 2, as the master writes it.
std::string record(std::int32_t job) {
  std::string b;
  put(b, std::int32_t{1});
  put(b, job);
  put(b, std::int64_t{1'700'000'000'000});
  b += "\4kelp\5node1";
  put(b, std::uint32_t{20});
  put(b, std::uint32_t{2});
  for (int i = 0; i < 22; ++i) put(b, job + i / 8.0);
  std::string r = "JREC";
  put(r, static_cast<std::uint32_t>(b.size()));
  put(r, crc32(b));
  return r + b;
}

std::string start() { return std::string(journal::file_header) + record(1) + "x"; }

// Record marks every 12 bytes, each claiming as long a body as the file allows.
std::string bare_marks() {
  std::string f = start();
  while (f.size() + 12 <= file_size) {
    f += "JREC";
    put(f, static_cast<std::uint32_t>(std::min<std::size_t>(max_body, file_size - f.size() - 8)));
    put(f, std::uint32_t{0});
  }
  return f + std::string(file_size - f.size(), '\0');
}

// Record heads whose fields add up but whose checksum fails, 39 bytes apart,
// each claiming as long a body as the file allows.
std::string plausible_heads(std::size_t upto = file_size) {
  std::string f = start();
  while (f.size() + 39 <= upto) {
    const std::size_t k = std::min<std::size_t>((std::min<std::size_t>(max_body, file_size - f.size() - 12) - 27) / 8, 10000);
    f += "JREC";
    put(f, static_cast<std::uint32_t>(27 + 8 * k));
    put(f, std::uint32_t{0x12345678});
    put(f, std::int32_t{1});
    put(f, std::int32_t{1});
    put(f, std::int64_t{0});
    f += std::string("\1p\0", 3);
    put(f, static_cast<std::uint32_t>(k));
    put(f, std::uint32_t{0});
  }
  return f + std::string(upto - f.size(), '\0');
}

// Whole records with a stray byte after each.
std::string stray_bytes() {
  std::string f(journal::file_header);
  for (std::int32_t j = 1; f.size() + 300 <= file_size; ++j) f += record(j) + "x";
  return f;
}

std::string whole() {
  std::string f(journal::file_header);
  for (std::int32_t j = 1; f.size() + 300 <= file_size; ++j) f += record(j);
  return f;
}

double median_ms(int rounds, const std::function<void()>& f) {
  std::vector<double> t;
  for (int i = 0; i < rounds; ++i) {
    const auto a = std::chrono::steady_clock::now();
    f();
    t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - a).count());
  }
  return bench::median(t);
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  struct file_case {
    const char* name;
    std::string bytes;
  };
  std::string heads_then_record = plausible_heads(file_size - 400) + record(2);
  const std::vector<file_case> cases = {
      {"whole journal", whole()},
      {"bad spot, then record marks every 12 bytes", bare_marks()},
      {"bad spot, then plausible record heads every 39 bytes", plausible_heads()},
      {"the same, then a whole record (damaged)", heads_then_record},
      {"a stray byte after every record (damaged)", stray_bytes()},
  };
  std::printf("%-55s %10s %10s %10s\n", "1 MB file", "records", "scan ms", "salvage ms");
  for (const file_case& c : cases) {
    std::size_t records = 0;
    const double scan = median_ms(rounds, [&] {
      records = journal::scan(c.bytes, [](const journal::entry&) {}).records;
    });
    std::size_t salvaged = 0;
    const double salvage = median_ms(rounds, [&] {
      salvaged = journal::salvage(c.bytes, [](const journal::entry&, std::span<const char>) {}).records;
    });
    std::printf("%-55s %4zu/%-5zu %10.2f %10.2f\n", c.name, records, salvaged, scan, salvage);
  }
  return 0;
}
