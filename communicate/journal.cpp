// The evaluation journal: an append-only file of results, each record
// checksummed and carrying its own key (program, vector length, the exact
// reals), and the job-queue observer that writes it and answers from it.
//
// A record is written with one write() before the queue hands out the next
// job, so a master killed at any moment loses no result that came back; the
// file is synced at the end of every generation. The file is locked (flock)
// for as long as the master lives.
#include "journal.h"

#include <fcntl.h>
#include <pvm3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "communicate/queue_events.h"
#include "records/records.h"

namespace communicate::journal {

namespace {

// ---- Record layout (little-endian) ------------------------------------------
//   "JREC", u32 body length, u32 CRC-32 of the body, then the body:
//   i32 generation, i32 job, i64 when_ms, u8 program length, program,
//   u8 host length, host, u32 reals in the vector, u32 reals in the result,
//   the vector's reals, the result's reals (IEEE 754 binary64 each).
// A sync mark has the same head ("JSYN", length, CRC) and the body:
//   i64 when_ms, i32 process id, u8 host length, host.
constexpr std::size_t record_head = 12;
constexpr std::size_t max_program = 30;
constexpr std::size_t max_host = 64;
constexpr std::size_t min_body = 4 + 4 + 8 + 1 + 1 + 1 + 4 + 4;
constexpr std::size_t max_body = 4 + 4 + 8 + 1 + max_program + 1 + max_host + 4 + 4 + 16 * max_reals;
constexpr std::size_t mark_fixed = 8 + 4 + 1;

template <typename T>
T get_le(const unsigned char* p) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < sizeof(T); ++i) v |= std::uint64_t(p[i]) << (8 * i);
  T out;
  if constexpr (sizeof(T) == 8) {
    std::memcpy(&out, &v, 8);
  } else {
    const auto narrow = static_cast<std::uint32_t>(v);
    std::memcpy(&out, &narrow, sizeof(T));
  }
  return out;
}

// Stores x little-endian at p; returns the byte after it.
template <typename T>
unsigned char* store_le(unsigned char* p, T x) {
  std::uint64_t v = 0;
  std::memcpy(&v, &x, sizeof(T));
  for (std::size_t i = 0; i < sizeof(T); ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
  return p + sizeof(T);
}

// A text's length in one byte, then the text; returns the byte after it.
unsigned char* store_text(unsigned char* p, std::string_view s) {
  *p++ = static_cast<unsigned char>(s.size());
  if (!s.empty()) std::memcpy(p, s.data(), s.size());
  return p + s.size();
}


// CRC-32 (zlib's), continued from the CRC of what came before: crc32(0, ...)
// is that of the bytes alone, and crc32(crc32(0, A), B) that of A then B.
// Eight bytes a step through eight tables (slicing by eight): every record
// written and every one read goes through it.
std::uint32_t crc32(std::uint32_t crc, const unsigned char* p, std::size_t n) {
  static const auto t = [] {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    auto& t0 = tables[0];
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t0[i] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
      for (std::size_t i = 0; i < 256; ++i)
        tables[k][i] = (tables[k - 1][i] >> 8) ^ t0[tables[k - 1][i] & 0xFF];
    return tables;
  }();
  std::uint32_t c = crc ^ 0xFFFFFFFFu;
  for (; n >= 8; n -= 8, p += 8) {
    const std::uint32_t lo = c ^ (std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 |
                                  std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
  }
  for (; n > 0; --n) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}
std::uint32_t crc32(const unsigned char* p, std::size_t n) { return crc32(0, p, n); }

// a times b modulo the CRC polynomial (bit-reflected, as zlib's multmodp).
std::uint32_t mult_mod_poly(std::uint32_t a, std::uint32_t b) {
  std::uint32_t p = 0;
  for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
    if (a & m) p ^= b;
    b = b & 1 ? (b >> 1) ^ 0xEDB88320u : b >> 1;
  }
  return p;
}

// x^(8n) modulo the polynomial: what shifting a CRC past n bytes multiplies by.
std::uint32_t x_to_8n(std::size_t n) {
  static const auto squares = [] {  // x^(2^k), k = 0 ... 66: enough for any n
    std::array<std::uint32_t, 67> t{};
    std::uint32_t p = 1u << 30;    // x^1
    for (auto& x : t) {
      x = p;
      p = mult_mod_poly(p, p);
    }
    return t;
  }();
  std::uint32_t p = 1u << 31;      // x^0
  for (std::size_t k = 3; n != 0; n >>= 1, ++k)
    if (n & 1) p = mult_mod_poly(squares[k], p);
  return p;
}

// The CRC-32 of any span of a region of bytes without reading the span:
// crc(A then B) = crc(A) shifted past |B| bytes, xor crc(B); so crc(B) comes
// from the CRCs of the region's prefixes up to either end of B. Prefix CRCs
// are kept every `step` bytes; one at any other point costs at most `step`
// bytes of reading. The search for whole records past a bad spot asks for
// one checksum per plausible record head: with this its work stays linear
// in the file, where checksumming each candidate's body (up to 160 KB)
// made a crafted 1 MB file take half a minute.
class span_crcs {
 public:
  span_crcs(const unsigned char* b, std::size_t from) : b_(b), from_(from) { marks_.push_back(0); }
  // CRC-32 of bytes [a, z), from <= a <= z (within the bytes).
  std::uint32_t of(std::size_t a, std::size_t z) {
    return prefix(z) ^ mult_mod_poly(x_to_8n(z - a), prefix(a));
  }

 private:
  static constexpr std::size_t step = 256;
  std::uint32_t prefix(std::size_t at) {
    const std::size_t k = (at - from_) / step;
    while (marks_.size() <= k) {
      const std::size_t m = marks_.size() - 1;
      marks_.push_back(crc32(marks_.back(), b_ + from_ + m * step, step));
    }
    return crc32(marks_[k], b_ + from_ + k * step, at - from_ - k * step);
  }
  const unsigned char* b_;
  std::size_t from_;
  std::vector<std::uint32_t> marks_;  // CRC of [from, from + k * step)
};

// Whether a body's fields add up (lengths within bounds, the reals filling
// the rest exactly), read from its first bytes only.
bool plausible(const unsigned char* p, std::size_t n) {
  if (n < min_body || n > max_body) return false;
  std::size_t at = 16;
  const std::size_t plen = p[at++];
  if (plen < 1 || plen > max_program || at + plen + 1 > n) return false;
  at += plen;
  const std::size_t hlen = p[at++];
  if (hlen > max_host || at + hlen + 8 > n) return false;
  at += hlen;
  const std::uint32_t np = get_le<std::uint32_t>(p + at);
  const std::uint32_t nr = get_le<std::uint32_t>(p + at + 4);
  return np <= max_reals && nr <= max_reals && at + 8 + 8 * (std::size_t(np) + nr) == n;
}

// Decodes a plausible body.
void decode(const unsigned char* p, std::size_t n, entry& e, std::vector<double>& reals) {
  e.generation = get_le<std::int32_t>(p);
  e.job = get_le<std::int32_t>(p + 4);
  e.when_ms = get_le<std::int64_t>(p + 8);
  std::size_t at = 16;
  const std::size_t plen = p[at++];
  e.program = {reinterpret_cast<const char*>(p + at), plen};
  at += plen;
  const std::size_t hlen = p[at++];
  e.host = {reinterpret_cast<const char*>(p + at), hlen};
  at += hlen;
  const std::uint32_t np = get_le<std::uint32_t>(p + at);
  at += 8;
  reals.resize((n - at) / 8);
  for (std::size_t i = 0; i < reals.size(); ++i) reals[i] = get_le<double>(p + at + 8 * i);
  e.params = {reals.data(), np};
  e.result = {reals.data() + np, reals.size() - np};
}

// Whether a sync mark's body adds up.
bool plausible_mark(const unsigned char* p, std::size_t n) {
  return n >= mark_fixed && p[mark_fixed - 1] <= max_host && n == mark_fixed + p[mark_fixed - 1];
}

enum class item { none, record, mark };

// The body length of a record or sync mark head at pos whose body fits in
// the file and whose fields add up; 0 when there is none. Its checksum is
// not checked.
std::size_t plausible_item_at(const unsigned char* b, std::size_t size, std::size_t pos, item& what) {
  what = item::none;
  if (size - pos < record_head) return 0;
  const bool rec = std::memcmp(b + pos, record_mark.data(), 4) == 0;
  if (!rec && std::memcmp(b + pos, sync_mark.data(), 4) != 0) return 0;
  const std::uint32_t len = get_le<std::uint32_t>(b + pos + 4);
  if (len > size - pos - record_head) return 0;
  if (rec ? !plausible(b + pos + record_head, len) : !plausible_mark(b + pos + record_head, len))
    return 0;
  what = rec ? item::record : item::mark;
  return len;
}

// A whole, valid record or sync mark at pos: its full length, or 0.
std::size_t whole_item_at(const unsigned char* b, std::size_t size, std::size_t pos, item& what) {
  const std::size_t len = plausible_item_at(b, size, pos, what);
  if (len == 0 || crc32(b + pos + record_head, len) != get_le<std::uint32_t>(b + pos + 8)) {
    what = item::none;
    return 0;
  }
  return record_head + len;
}

// The first whole record or sync mark that begins in [from, size), or size when none
// does. Every record mark is a candidate; only those whose head is
// plausible cost a checksum, and that one costs a bounded amount (crcs: of
// the bytes from `from` or before, shared by the searches of one scan).
std::size_t next_whole_record(const unsigned char* b, std::size_t size, std::size_t from,
                              span_crcs& crcs) {
  for (std::size_t q = from; q + record_head <= size; ++q) {
    const void* hit = std::memchr(b + q, record_mark[0], size - record_head + 1 - q);
    if (!hit) break;
    q = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - b);
    item what = item::none;
    const std::size_t len = plausible_item_at(b, size, q, what);
    if (len == 0) continue;
    const std::size_t body = q + record_head;
    if (crcs.of(body, body + len) == get_le<std::uint32_t>(b + q + 8) && whole_item_at(b, size, q, what))
      return q;
  }
  return size;
}

// The header's first bytes (one at least) as far as the file has them, then
// only zero bytes (or nothing): what a crash leaves of a journal whose
// header had not reached the disk. A file of zero bytes alone may be
// anything (a disk image, a file made ahead of its data): not a journal.
bool header_cut_short(const unsigned char* b, std::size_t size) {
  std::size_t k = 0;
  while (k < size && k < file_header.size() && b[k] == static_cast<unsigned char>(file_header[k])) ++k;
  if (k == file_header.size() || k == 0) return false;
  return std::all_of(b + k, b + size, [](unsigned char c) { return c == 0; });
}

}  // namespace

scan_outcome scan(std::span<const char> bytes, const std::function<void(const entry&)>& each) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  scan_outcome out;
  if (size == 0) {
    out.how = scan_outcome::kind::empty;
    return out;
  }
  if (header_cut_short(b, size)) {
    out.how = scan_outcome::kind::cut_short;
    return out;
  }
  const std::size_t hn = file_header.size();
  if (size < hn || std::memcmp(b, file_header.data(), hn) != 0) {
    out.how = scan_outcome::kind::not_journal;
    out.why = std::all_of(b, b + size, [](unsigned char c) { return c == 0; })
                  ? "it holds zero bytes only"
                  : "it does not begin with \"PLASMA-JOURNAL1\"";
    return out;
  }
  entry e;
  std::vector<double> reals;
  std::size_t pos = hn;
  out.good_end = pos;
  bool synced = false;  // a sync mark among the whole items read
  while (pos < size) {
    item what = item::none;
    const std::size_t n = whole_item_at(b, size, pos, what);
    if (n == 0) break;
    if (what == item::mark) {
      const unsigned char* m = b + pos + record_head;
      out.holder_pid = get_le<std::int32_t>(m + 8);
      out.holder_host.assign(reinterpret_cast<const char*>(m + mark_fixed), m[mark_fixed - 1]);
      synced = true;
    } else {
      decode(b + pos + record_head, n - record_head, e, reals);
      each(e);
      ++out.records;
    }
    pos += n;
    out.good_end = pos;
  }
  if (pos == size) return out;

  // What follows the last whole record is a tail cut short when no whole
  // record begins anywhere in it, whatever its bytes: the start of a record
  // the file ends before, a record torn by the crash, or the zero bytes a
  // file system leaves when the machine stops after the file grew and
  // before its data reached the disk. A bad record with a whole one after
  // it is damage: something other than a crash at the end changed the file.
  span_crcs crcs(b, pos + 1);
  const std::size_t next = next_whole_record(b, size, pos + 1, crcs);
  if (next == size) {
    out.how = scan_outcome::kind::cut_short;
    return out;
  }

  // A sync mark is written only once everything before it is on disk. Bad
  // bytes after the last mark, with no mark after them, lie where the file
  // had not been synced: a machine that stopped with its write-back of the
  // last generation under way, out of order, leaves that (zero bytes with
  // whole records after them). Everything from the bad spot on is dropped.
  // A mark after the bad spot means synced bytes were changed: damage.
  // A file without marks (written before there were marks) keeps the rule
  // above: any bad spot with a whole record after it is damage.
  std::size_t after = 0;
  bool mark_after = false;
  for (std::size_t q = next; q < size;) {
    item what = item::none;
    const std::size_t n = whole_item_at(b, size, q, what);
    if (n == 0) {
      q = next_whole_record(b, size, q + 1, crcs);
      continue;
    }
    if (what == item::mark) mark_after = true;
    else ++after;
    q += n;
  }
  if (synced && !mark_after) {
    out.how = scan_outcome::kind::torn;
    out.dropped = after;
    return out;
  }
  out.how = scan_outcome::kind::damaged;
  out.why = "record " + std::to_string(out.records + 1) + " at byte " + std::to_string(pos) +
            " is not whole, and whole records follow it (the first at byte " +
            std::to_string(next) + ")";
  if (mark_after) out.why += ", with a sync mark after it";
  return out;
}

salvage_outcome salvage(std::span<const char> bytes,
                        const std::function<void(const entry&, std::span<const char>)>& each) {
  const auto* b = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  const std::size_t hn = file_header.size();
  salvage_outcome out;
  if (size < hn || std::memcmp(b, file_header.data(), hn) != 0) return out;
  entry e;
  std::vector<double> reals;
  std::optional<span_crcs> crcs;
  std::size_t pos = hn;
  while (pos < size) {
    item what = item::none;
    const std::size_t n = whole_item_at(b, size, pos, what);
    if (n != 0 && what == item::mark) {
      pos += n;
      continue;
    }
    if (n != 0) {
      decode(b + pos + record_head, n - record_head, e, reals);
      each(e, bytes.subspan(pos, n));
      ++out.records;
      pos += n;
      continue;
    }
    if (!crcs) crcs.emplace(b, pos + 1);
    const std::size_t next = next_whole_record(b, size, pos + 1, *crcs);
    ++out.skipped_spans;
    out.skipped_bytes += next - pos;
    pos = next;
  }
  return out;
}

namespace {

// The key of a vector, into k (whose buffer a caller keeps from one call to
// the next).
void key_of(std::string& k, std::string_view program, std::span<const double> params) {
  k.assign(program);
  k.push_back('\0');
  const std::uint32_t n = static_cast<std::uint32_t>(params.size());
  k.append(reinterpret_cast<const char*>(&n), sizeof n);
  k.append(reinterpret_cast<const char*>(params.data()), params.size_bytes());
}

class journal_file final : public queue_observer {
 public:
  ~journal_file() override {
    if (fd_ >= 0) ::close(fd_);
  }

  // Refuses (throws refused) whatever cannot be used; the file is left
  // untouched unless it is a journal.
  void open(const std::string& path) {
    path_ = path;
    // A new file is made with O_EXCL, so that it is this master's own; an
    // existing one is opened as it stands. Neither follows a symbolic link
    // planted at the path (in a shared folder, to another file).
    for (int attempt = 0; fd_ < 0; ++attempt) {
      fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd_ < 0 && errno == EEXIST)
        fd_ = ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fd_ >= 0 || (errno == ENOENT && attempt == 0)) continue;
      if (errno == ELOOP)
        refuse("is a symbolic link; a journal is never opened through one (name the file itself); "
               "left as it is");
      refuse(std::string("cannot be opened: ") + std::strerror(errno));
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) refuse("is not a regular file; left as it is");
    if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK) refuse(locked_by_another());
      refuse(std::string("cannot be locked: ") + std::strerror(errno));
    }

    std::vector<char> bytes = read_all(static_cast<std::size_t>(st.st_size));
    const scan_outcome s = scan(bytes, [this](const entry& e) { remember(e); });
    switch (s.how) {
      case scan_outcome::kind::not_journal:
        refuse("is not a journal (" + s.why + "); left as it is");
      case scan_outcome::kind::damaged:
        refuse("is damaged: " + s.why + "; left as it is (plasma_journal --copy-to NEW " + path_ +
               " copies its whole records to a new journal NEW to go on with)");
      case scan_outcome::kind::torn:
        std::fprintf(stderr,
                     "plasma journal %s: what follows byte %zu (%zu bytes, %zu whole records among "
                     "them) had not been synced to disk and is not whole: it is dropped; the %zu "
                     "records before it count\n",
                     path_.c_str(), s.good_end, bytes.size() - s.good_end, s.dropped, s.records);
        std::fflush(stderr);
        if (ftruncate(fd_, static_cast<off_t>(s.good_end)) != 0) fail("truncate", errno);
        break;
      case scan_outcome::kind::cut_short:
        if (s.good_end == 0)
          std::fprintf(stderr,
                       "plasma journal %s: its header, cut short (%zu bytes), is dropped; "
                       "it starts again as a new journal\n",
                       path_.c_str(), bytes.size());
        else
          std::fprintf(stderr,
                       "plasma journal %s: its last record, cut short at byte %zu (%zu bytes), "
                       "is dropped; the %zu records before it count\n",
                       path_.c_str(), s.good_end, bytes.size() - s.good_end, s.records);
        std::fflush(stderr);
        if (ftruncate(fd_, static_cast<off_t>(s.good_end)) != 0) fail("truncate", errno);
        break;
      case scan_outcome::kind::empty:
      case scan_outcome::kind::journal:
        break;
    }
    end_ = s.good_end;
    if (end_ == 0) {
      // A new journal: its header is on disk, with its name in the folder,
      // before anything is written after it.
      append(file_header.data(), file_header.size());
      sync();
      write_mark();
      const std::string folder = path_.find('/') == std::string::npos
                                     ? std::string(".")
                                     : path_.substr(0, std::max<std::size_t>(1, path_.rfind('/')));
      const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (dfd >= 0) {
        fsync(dfd);
        ::close(dfd);
      }
    } else {
      // What the file holds is on disk, then this master's mark, which also
      // names it to a master that finds the file locked.
      sync();
      write_mark();
    }
  }

  job_answer answer(const name30& exec, std::int32_t job, std::span<const double> params,
                    std::span<double> result) override {
    offered_ = std::max(offered_, job);
    key_of(key_, exec.trimmed(), params);
    if (const auto it = known_.find(key_); it != known_.end()) {
      const auto [at, count] = it->second;
      if (count <= result.size()) {
        std::copy_n(results_.begin() + static_cast<std::ptrdiff_t>(at), count, result.begin());
        return {job_answer::kind::known, static_cast<std::int32_t>(count), 0};
      }
    }
    const auto [it, fresh] = this_generation_.try_emplace(key_, job);
    if (!fresh) return {job_answer::kind::same_as, 0, it->second};
    return {};
  }

  void on_event(const queue_event& e) override {
    switch (e.kind) {
      case queue_event_kind::result_in:
        // Jobs past those offered are the first hand-out's extra jobs of a
        // generation smaller than the group: nobody asked for them.
        if (e.job <= offered_ && e.exec) write_record(e);
        break;
      case queue_event_kind::generation_ended:
        sync();
        // A generation answered from the journal alone adds nothing to mark.
        if (end_ != marked_end_) write_mark();
        this_generation_.clear();
        offered_ = 0;
        break;
      default:
        break;
    }
  }

 private:
  [[noreturn]] void refuse(const std::string& what) {
    throw refused("plasma journal " + path_ + ": " + what);
  }
  [[noreturn]] void fail(const char* what, int err) {
    refuse(std::string("cannot ") + what + ": " + std::strerror(err));
  }

  std::vector<char> read_all(std::size_t size) {
    std::vector<char> bytes(size);
    std::size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t r = pread(fd_, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
      if (r < 0 && errno == EINTR) continue;
      if (r <= 0) refuse(std::string("cannot be read: ") + (r < 0 ? std::strerror(errno) : "short read"));
      got += static_cast<std::size_t>(r);
    }
    return bytes;
  }

  // The refusal of a file another master holds, naming that master as its
  // last sync mark does (a journal written before there were marks has none).
  std::string locked_by_another() {
    std::string who = "it is locked";
    struct stat st {};
    if (fstat(fd_, &st) == 0) {
      try {
        const scan_outcome s = scan(read_all(static_cast<std::size_t>(st.st_size)), [](const entry&) {});
        if (s.holder_pid > 0)
          who += " by process " + std::to_string(s.holder_pid) + " on host " +
                 (s.holder_host.empty() ? std::string("?") : s.holder_host);
      } catch (const refused&) {
      }
    }
    return "is in use by another master (" + who + "); left as it is";
  }

  // A sync mark: everything before it is on disk (sync() came first); then
  // the mark itself is synced.
  void write_mark() {
    char host[max_host + 1] = {};
    if (gethostname(host, sizeof host - 1) != 0) host[0] = '\0';
    const std::string_view h(host, std::strlen(host));
    std::vector<unsigned char>& b = record_;
    b.resize(record_head + mark_fixed + h.size());
    unsigned char* p = b.data() + record_head;
    p = store_le<std::int64_t>(p, std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::system_clock::now().time_since_epoch())
                                      .count());
    p = store_le<std::int32_t>(p, static_cast<std::int32_t>(getpid()));
    store_text(p, h);
    seal(sync_mark);
    append(record_.data(), record_.size());
    sync();
    marked_end_ = end_;
  }

  // Fills in the head of the item in record_: its mark, body length, CRC.
  void seal(std::string_view mark) {
    std::vector<unsigned char>& b = record_;
    const std::uint32_t body = static_cast<std::uint32_t>(b.size() - record_head);
    const std::uint32_t crc = crc32(b.data() + record_head, body);
    std::memcpy(b.data(), mark.data(), 4);
    for (std::size_t i = 0; i < 4; ++i) {
      b[4 + i] = static_cast<unsigned char>(body >> (8 * i));
      b[8 + i] = static_cast<unsigned char>(crc >> (8 * i));
    }
  }

  void remember(const entry& e) {
    key_of(key_, e.program, e.params);
    // The first result of a vector stands.
    if (!known_.try_emplace(key_, results_.size(), e.result.size()).second) return;
    results_.insert(results_.end(), e.result.begin(), e.result.end());
  }

  void append(const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    while (n > 0) {
      const ssize_t w = pwrite(fd_, c, n, static_cast<off_t>(end_));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) fail("be written", w < 0 ? errno : ENOSPC);
      c += w;
      n -= static_cast<std::size_t>(w);
      end_ += static_cast<std::size_t>(w);
    }
  }

  void sync() {
    if (fdatasync(fd_) != 0) fail("be synced to disk", errno);
  }

  // The host of a task: this process's copy of the host table, asked again
  // when a task runs on a host it does not hold.
  std::string_view host_of(std::int32_t tid) {
    const int h = pvm_tidtohost(tid);
    for (int pass = 0; pass < 2; ++pass) {
      for (const auto& [dtid, name] : hosts_)
        if (dtid == h) return name;
      if (pass == 1) break;
      int nhost = 0, narch = 0;
      pvmhostinfo* hp = nullptr;
      if (pvm_config(&nhost, &narch, &hp) < 0 || !hp) break;
      hosts_.clear();
      for (int i = 0; i < nhost; ++i) {
        std::string name = hp[i].hi_name ? hp[i].hi_name : "";
        if (name.size() > max_host) name.resize(max_host);
        hosts_.emplace_back(pvm_tidtohost(hp[i].hi_tid), std::move(name));
      }
    }
    return {};
  }

  void write_record(const queue_event& e) {
    // A record the reader would not take is never written.
    if (const auto too_long = lengths_refused(e.params.size(), e.result.size()))
      refuse(*too_long + "; nothing of it was written");
    const std::string_view program = e.exec->trimmed();
    const std::string_view host = host_of(e.tid);
    const auto when = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
    // The body goes after room for the record's head, filled in last.
    const std::string_view name = program.substr(0, max_program);
    std::vector<unsigned char>& b = record_;
    b.resize(record_head + 4 + 4 + 8 + 1 + name.size() + 1 + host.size() + 4 + 4 +
             8 * (e.params.size() + e.result.size()));
    unsigned char* p = b.data() + record_head;
    p = store_le<std::int32_t>(p, e.generation);
    p = store_le<std::int32_t>(p, e.job);
    p = store_le<std::int64_t>(p, when);
    p = store_text(p, name);
    p = store_text(p, host);
    p = store_le<std::uint32_t>(p, static_cast<std::uint32_t>(e.params.size()));
    p = store_le<std::uint32_t>(p, static_cast<std::uint32_t>(e.result.size()));
    for (const double x : e.params) p = store_le(p, x);
    for (const double x : e.result) p = store_le(p, x);
    seal(record_mark);
    // One write: the record is in the file before the next job goes out.
    append(record_.data(), record_.size());

    entry r;
    r.program = program;
    r.params = e.params;
    r.result = e.result;
    remember(r);
  }

  std::string path_;
  int fd_ = -1;
  std::size_t end_ = 0;   // where the next record goes
  std::size_t marked_end_ = 0;   // the end of the last sync mark written
  // Results by key: where in results_ they start and how many reals.
  std::unordered_map<std::string, std::pair<std::size_t, std::size_t>> known_;
  std::vector<double> results_;
  // This generation's vectors not in the journal: the first job of each.
  std::unordered_map<std::string, std::int32_t> this_generation_;
  std::int32_t offered_ = 0;
  std::vector<std::pair<int, std::string>> hosts_;
  std::vector<unsigned char> record_;
  std::string key_;   // the key of the vector at hand
};

}  // namespace

std::optional<std::string> lengths_refused(std::size_t k, std::size_t r) {
  const std::size_t longer = std::max(k, r);
  if (longer <= max_reals) return std::nullopt;
  return std::string(k > max_reals ? "a vector" : "a result") + " of " + std::to_string(longer) +
         " reals is longer than a journal record holds (" + std::to_string(max_reals) + " reals)";
}

void open_for_queue(const std::string& path) {
  if (path.empty()) return;
  // Lives as long as the process: the lock ends with it.
  journal_file* the_journal = nullptr;
  try {
    auto j = std::make_unique<journal_file>();
    j->open(path);
    the_journal = j.release();
  } catch (const refused& r) {
    records::end_fatal(r.what());
  }
  if (!add_queue_listener(*the_journal) || !add_answer_source(*the_journal))
    records::end_fatal("plasma journal " + path + ": cannot watch the job queue: too many observers");
}

std::unique_ptr<queue_observer> open_for_farm(const std::string& path) {
  auto j = std::make_unique<journal_file>();
  j->open(path);
  return j;
}

}  // namespace communicate::journal
