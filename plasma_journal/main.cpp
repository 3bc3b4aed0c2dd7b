// plasma_journal [--salvage] FILE: lists an evaluation journal
// (PLASMA_JOURNAL) as a table, one line per result, for a person or for
// their own analysis. Tab-separated columns, a header line first:
//   when host program generation job fitness figure x1 ... xN
// when is UTC with milliseconds (years outside 0000-9999 carry a sign);
// generation counts as the report does, 0 for the first; every real is the
// shortest text that reads back as the same 64-bit real. In host and
// program a backslash is written \\, a tab \t, a line feed \n, a carriage
// return \r, a NUL \0 and any other control byte \xHH, so that every row is
// one line of the same columns whatever the bytes.
//
// A damaged journal is refused (status 1); --salvage lists every whole
// record of it all the same (status 3, with a note). plasma_journal
// --copy-to NEW FILE writes every whole record of FILE, byte for byte, to
// the new journal NEW (made 0600, never through a link, never over a file).
// FILE itself is only read, never changed. A tail that had not been synced
// (after the last sync mark) is noted and not listed, as a master drops it.
//
// With --tables DENS TEMP the listing names the table rows of each vector:
// the columns temperature_row and density_row after figure, the pair of rows
// whose 20 reals (as subfort builds them from these tables) are the job's,
// bit for bit; empty when no pair gives them.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "journal.h"
#include "timing_driver/sequence_tables.h"

namespace {

using communicate::journal::entry;
using communicate::journal::scan_outcome;

// Exit statuses: the listing or copy is whole (a tail cut short only noted);
// the file cannot be read or is not a journal, or damaged without
// --salvage; the command line is wrong; damaged, and its whole records
// were listed or copied.
constexpr int done = 0, failed = 1, usage = 2, salvaged = 3;

void put_real(std::string& line, double x) {
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, x);
  line.append(buf, r.ptr);
}

void put_text(std::string& line, std::string_view s) {
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': line += "\\\\"; break;
      case '\t': line += "\\t"; break;
      case '\n': line += "\\n"; break;
      case '\r': line += "\\r"; break;
      case '\0': line += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char hex[] = "0123456789abcdef";
          line += "\\x";
          line += hex[c >> 4];
          line += hex[c & 15];
        } else {
          line += ch;
        }
    }
  }
}

// Milliseconds since 1970 as UTC, also before 1970: the milliseconds are
// always 000-999 after the second they follow.
std::string utc(std::int64_t ms) {
  std::int64_t s = ms / 1000, frac = ms % 1000;
  if (frac < 0) {
    frac += 1000;
    --s;
  }
  const auto t_s = static_cast<std::time_t>(s);
  std::tm t{};
  if (!gmtime_r(&t_s, &t)) return std::to_string(ms) + "ms";
  const long long year = t.tm_year + 1900LL;
  char buf[96];
  std::snprintf(buf, sizeof buf, year >= 0 && year <= 9999 ? "%04lld" : "%+05lld", year);
  std::string out = buf;
  std::snprintf(buf, sizeof buf, "-%02d-%02dT%02d:%02d:%02d.%03dZ", t.tm_mon + 1, t.tm_mday,
                t.tm_hour, t.tm_min, t.tm_sec, static_cast<int>(frac));
  return out + buf;
}

// The row pair of every vector the tables give, by its reals' bits. Where two
// pairs give the same vector, the first (lowest temperature row, then density
// row) names it.
class row_names {
 public:
  using key = std::array<std::uint64_t, timing_driver::sequence_tables::vector_size>;

  explicit row_names(const timing_driver::sequence_tables& t) {
    for (std::int32_t ti = 1; ti <= t.ntemp(); ++ti) {
      for (std::int32_t di = 1; di <= t.ndens(); ++di) {
        try {
          pairs_.emplace(bits(t.vector(ti, di)), std::make_pair(ti, di));
        } catch (const timing_driver::tables_error&) {
          // A row with a value position outside the table: no vector to name.
        }
      }
    }
  }

  std::optional<std::pair<std::int32_t, std::int32_t>> find(std::span<const double> x) const {
    if (x.size() != std::tuple_size_v<key>) return std::nullopt;
    const auto it = pairs_.find(bits(x));
    if (it == pairs_.end()) return std::nullopt;
    return it->second;
  }

 private:
  static key bits(std::span<const double> x) {
    key k{};
    for (std::size_t i = 0; i < k.size(); ++i) std::memcpy(&k[i], &x[i], sizeof(double));
    return k;
  }
  std::map<key, std::pair<std::int32_t, std::int32_t>> pairs_;
};

std::string row_of(const entry& e, const row_names* names) {
  std::string line = utc(e.when_ms);
  line += '\t';
  put_text(line, e.host);
  line += '\t';
  put_text(line, e.program);
  // The stored field counts x_cque_c calls from 1; the report counts
  // generations from 0.
  line += '\t' + std::to_string(std::int64_t{e.generation} - 1) + '\t' + std::to_string(e.job) +
          '\t';
  if (!e.result.empty()) put_real(line, e.result[0]);
  line += '\t';
  if (e.result.size() > 1) put_real(line, e.result[1]);
  if (names) {
    line += '\t';
    const auto pair = names->find(e.params);
    if (pair) line += std::to_string(pair->first);
    line += '\t';
    if (pair) line += std::to_string(pair->second);
  }
  for (const double x : e.params) {
    line += '\t';
    put_real(line, x);
  }
  return line;
}

std::string counted(std::size_t n, const char* what) {
  return std::to_string(n) + ' ' + what + (n == 1 ? "" : "s");
}

bool read_all(const char* path, std::vector<char>& bytes) {
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[1 << 16];
  for (;;) {
    const ssize_t r = read(fd, buf, sizeof buf);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return false;
    }
    if (r == 0) break;
    bytes.insert(bytes.end(), buf, buf + r);
  }
  close(fd);
  return true;
}

// Writes a new file, never one that exists; synced before it counts as written.
bool write_new(const char* path, const std::string& bytes) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  std::size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t w = write(fd, bytes.data() + at, bytes.size() - at);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      const int err = w < 0 ? errno : ENOSPC;
      close(fd);
      errno = err;
      return false;
    }
    at += static_cast<std::size_t>(w);
  }
  if (fsync(fd) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return false;
  }
  return close(fd) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool salvage = false, wrong = false;
  const char* copy_to = nullptr;
  const char* dens_path = nullptr;
  const char* temp_path = nullptr;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    if (std::strcmp(argv[i], "--salvage") == 0 && !salvage)
      salvage = true;
    else if (std::strcmp(argv[i], "--copy-to") == 0 && !copy_to && i + 1 < argc)
      copy_to = argv[++i];
    else if (std::strcmp(argv[i], "--tables") == 0 && !dens_path && i + 2 < argc) {
      dens_path = argv[++i];
      temp_path = argv[++i];
    }
    else
      wrong = true;
  }
  if (wrong || i != argc - 1 || (salvage && copy_to) || (dens_path && copy_to)) {
    std::fputs("usage: plasma_journal [--salvage] [--tables DENS TEMP] FILE\n"
               "       plasma_journal --copy-to NEW FILE\n",
               stderr);
    return usage;
  }
  std::optional<row_names> names;
  if (dens_path) {
    try {
      names.emplace(timing_driver::sequence_tables(dens_path, temp_path));
    } catch (const timing_driver::tables_error& e) {
      std::fprintf(stderr, "plasma_journal: %s\n", e.what());
      return failed;
    }
  }
  const row_names* named = names ? &*names : nullptr;
  const char* path = argv[i];
  std::vector<char> bytes;
  if (!read_all(path, bytes)) {
    std::fprintf(stderr, "plasma_journal: %s: %s\n", path, std::strerror(errno));
    return failed;
  }

  std::vector<std::string> rows;
  std::size_t widest = 0;
  const scan_outcome s = communicate::journal::scan(bytes, [&](const entry& e) {
    widest = std::max(widest, e.params.size());
    rows.push_back(row_of(e, named));
  });
  if (s.how == scan_outcome::kind::not_journal) {
    std::fprintf(stderr, "plasma_journal: %s: is not a journal: %s\n", path, s.why.c_str());
    return failed;
  }
  const bool damaged = s.how == scan_outcome::kind::damaged;
  if (damaged && !salvage && !copy_to) {
    std::fprintf(stderr,
                 "plasma_journal: %s: is damaged: %s (plasma_journal --salvage lists its whole "
                 "records)\n",
                 path, s.why.c_str());
    return failed;
  }

  // Every whole record: for a file that is not damaged, those the scan read.
  std::string copy(communicate::journal::file_header);
  communicate::journal::salvage_outcome found;
  if (damaged || copy_to) {
    rows.clear();
    widest = 0;
    found = communicate::journal::salvage(bytes, [&](const entry& e, std::span<const char> record) {
      if (copy_to) {
        copy.append(record.data(), record.size());
        return;
      }
      widest = std::max(widest, e.params.size());
      rows.push_back(row_of(e, named));
    });
  }

  if (copy_to) {
    if (!write_new(copy_to, copy)) {
      std::fprintf(stderr, "plasma_journal: %s: %s\n", copy_to, std::strerror(errno));
      return failed;
    }
  } else {
    std::string head = "when\thost\tprogram\tgeneration\tjob\tfitness\tfigure";
    if (named) head += "\ttemperature_row\tdensity_row";
    for (std::size_t k = 1; k <= widest; ++k) head += "\tx" + std::to_string(k);
    std::printf("%s\n", head.c_str());
    for (const std::string& r : rows) std::printf("%s\n", r.c_str());
    if (std::fflush(stdout) != 0) return failed;
  }

  const char* what = copy_to ? "copied" : "listed";
  if (damaged) {
    std::fprintf(stderr, "plasma_journal: %s: is damaged: %s; %s %s, %s in %s skipped\n", path,
                 s.why.c_str(), counted(found.records, "whole record").c_str(), what,
                 counted(found.skipped_bytes, "byte").c_str(),
                 counted(found.skipped_spans, "place").c_str());
    return salvaged;
  }
  if (s.how == scan_outcome::kind::cut_short && s.good_end == 0)
    std::fprintf(stderr, "plasma_journal: %s: its header is cut short (%zu bytes); it holds no record\n",
                 path, bytes.size());
  else if (s.how == scan_outcome::kind::cut_short)
    std::fprintf(stderr, "plasma_journal: %s: its last record, cut short at byte %zu, is not %s\n",
                 path, s.good_end, what);
  else if (s.how == scan_outcome::kind::torn && !copy_to)
    std::fprintf(stderr,
                 "plasma_journal: %s: what follows byte %zu had not been synced to disk and is not "
                 "whole; its %s are not listed (a master drops them)\n",
                 path, s.good_end, counted(s.dropped, "whole record").c_str());
  return done;
}
