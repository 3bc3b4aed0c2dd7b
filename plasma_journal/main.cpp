// plasma_journal FILE: lists an evaluation journal (PLASMA_JOURNAL) as a
// table, one line per result, for a person or for their own analysis.
// Tab-separated columns, a header line first:
//   when host program generation job fitness figure x1 ... xN
// when is UTC with milliseconds; every real is the shortest text that reads
// back as the same 64-bit real. The file is only read, never changed.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "journal.h"

namespace {

using communicate::journal::entry;
using communicate::journal::scan_outcome;

void put_real(std::string& line, double x) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  line.append(buf, r.ptr);
}

std::string utc(std::int64_t ms) {
  const std::time_t s = static_cast<std::time_t>(ms / 1000);
  std::tm t{};
  gmtime_r(&s, &t);
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_year + 1900,
                t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(ms % 1000));
  return buf;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: plasma_journal FILE\n", stderr);
    return 2;
  }
  const char* path = argv[1];
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "plasma_journal: %s: %s\n", path, std::strerror(errno));
    return 1;
  }
  std::vector<char> bytes;
  char buf[1 << 16];
  for (;;) {
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      std::fprintf(stderr, "plasma_journal: %s: %s\n", path, std::strerror(errno));
      return 1;
    }
    if (r == 0) break;
    bytes.insert(bytes.end(), buf, buf + r);
  }
  close(fd);

  std::vector<std::string> rows;
  std::size_t widest = 0;
  const scan_outcome s = communicate::journal::scan(bytes, [&](const entry& e) {
    std::string line = utc(e.when_ms);
    line += '\t';
    line += e.host;
    line += '\t';
    line += e.program;
    line += '\t' + std::to_string(e.generation) + '\t' + std::to_string(e.job) + '\t';
    if (!e.result.empty()) put_real(line, e.result[0]);
    line += '\t';
    if (e.result.size() > 1) put_real(line, e.result[1]);
    for (const double x : e.params) {
      line += '\t';
      put_real(line, x);
    }
    widest = std::max(widest, e.params.size());
    rows.push_back(std::move(line));
  });
  if (s.how == scan_outcome::kind::not_journal || s.how == scan_outcome::kind::damaged) {
    std::fprintf(stderr, "plasma_journal: %s: %s %s\n", path,
                 s.how == scan_outcome::kind::damaged ? "is damaged:" : "is not a journal:",
                 s.why.c_str());
    return 1;
  }
  std::string head = "when\thost\tprogram\tgeneration\tjob\tfitness\tfigure";
  for (std::size_t i = 1; i <= widest; ++i) head += "\tx" + std::to_string(i);
  std::printf("%s\n", head.c_str());
  for (const std::string& r : rows) std::printf("%s\n", r.c_str());
  if (s.how == scan_outcome::kind::cut_short)
    std::fprintf(stderr, "plasma_journal: %s: its last record, cut short at byte %zu, is not listed\n",
                 path, s.good_end);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
