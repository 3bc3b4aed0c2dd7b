// The free-form reader: values of known kinds from text lines, with null
// values, repeat counts, the slash, and the three ways of handling failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "io_internal.h"

namespace records {
namespace detail {
namespace {

constexpr int end_of_input = -1;  // peek() at the end of the file
constexpr int read_failed = -2;   // peek() when the operating system failed

// A value longer than this is taken as malformed.
constexpr std::size_t token_max = 512;

bool blank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool ends_token(int c) { return c < 0 || blank(c) || c == ',' || c == '/'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

class scanner {
 public:
  explicit scanner(unit_slot& u) : u_(u) {}
  int peek() {
    if (u_.rpos == u_.rend && !refill(u_, &err_)) return err_ ? read_failed : end_of_input;
    return static_cast<unsigned char>(u_.buf[u_.rpos]);
  }
  void advance() { ++u_.rpos; }
  int error() const { return err_; }
  // Skips blanks and line ends; returns the next character.
  int skip_blanks() {
    for (;;) {
      const int c = peek();
      if (!blank(c)) return c;
      advance();
    }
  }
  // Discards the rest of the current line, its line feed included.
  void skip_line() {
    for (;;) {
      if (u_.rpos == u_.rend && !refill(u_, &err_)) return;
      const void* nl = std::memchr(u_.buf + u_.rpos, '\n', u_.rend - u_.rpos);
      if (nl) {
        u_.rpos = static_cast<std::size_t>(static_cast<const char*>(nl) - u_.buf) + 1;
        return;
      }
      u_.rpos = u_.rend;
    }
  }
  // Takes the characters of one value up to its separator; returns its
  // length, or token_max + 1 when it is too long.
  std::size_t token(char* out) {
    std::size_t n = 0;
    for (;;) {
      // Straight through the buffer while it lasts.
      const char* p = u_.buf + u_.rpos;
      const char* end = u_.buf + u_.rend;
      while (p < end && !ends_token(static_cast<unsigned char>(*p))) {
        if (n < token_max) out[n] = *p;
        ++n;
        ++p;
      }
      u_.rpos = static_cast<std::size_t>(p - u_.buf);
      if (p < end || !refill(u_, &err_)) break;
    }
    return n > token_max ? token_max + 1 : n;
  }

 private:
  unit_slot& u_;
  int err_ = 0;
};

// An optionally signed string of digits that fits 32 bits.
bool parse_integer(const char* s, std::size_t n, std::int32_t* v) {
  std::size_t i = 0;
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i == n) return false;
  long long a = 0;
  for (; i < n; ++i) {
    if (!digit(s[i])) return false;
    a = a * 10 + (s[i] - '0');
    if (a > 2147483648LL) return false;
  }
  if (neg) a = -a;
  if (a > 2147483647LL) return false;
  *v = static_cast<std::int32_t>(a);
  return true;
}

constexpr double exact_pow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                  1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// An optionally signed decimal number: digits with or without a point, then
// optionally an exponent written with E or D (either case) and an optionally
// signed exponent, or as a signed exponent alone (1.5-3 is 1.5E-3).
//
// A number of at most 15 significant digits with a small power of ten is
// converted with one exact operation (both operands are exact doubles, so the
// result is correctly rounded); every other number goes to std::from_chars.
bool parse_real(const char* s, std::size_t n, double* v) {
  char b[token_max + 8];
  std::size_t k = 0, i = 0;
  bool neg = false;
  if (i < n && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    if (neg) b[k++] = '-';
    ++i;
  }
  int digits = 0, significant = 0, after_point = 0;
  std::uint64_t w = 0;
  bool point = false;
  for (; i < n; ++i) {
    if (digit(s[i])) {
      ++digits;
      if (point) ++after_point;
      if (significant > 0 || s[i] != '0') {
        if (++significant <= 19) w = w * 10 + static_cast<std::uint64_t>(s[i] - '0');
      }
    } else if (s[i] == '.' && !point) {
      point = true;
    } else {
      break;
    }
    b[k++] = s[i];
  }
  if (digits == 0) return false;
  long exponent = 0;
  if (i < n) {
    const char c = s[i];
    if (c == 'e' || c == 'E' || c == 'd' || c == 'D') {
      ++i;
    } else if (c != '+' && c != '-') {
      return false;
    }
    b[k++] = 'e';
    bool eneg = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
      eneg = s[i] == '-';
      b[k++] = s[i++];
    }
    if (i == n) return false;
    for (; i < n; ++i) {
      if (!digit(s[i])) return false;
      if (exponent < 100000) exponent = exponent * 10 + (s[i] - '0');
      b[k++] = s[i];
    }
    if (eneg) exponent = -exponent;
  }
  const long scale = exponent - after_point;
  if (significant <= 15 && scale >= -22 && scale <= 22) {
    const double x = static_cast<double>(w);
    const double r = scale >= 0 ? x * exact_pow10[scale] : x / exact_pow10[-scale];
    *v = neg ? -r : r;
    return true;
  }
  const auto r = std::from_chars(b, b + k, *v);
  if (r.ec == std::errc::result_out_of_range) {
    // Too large or too small for a double: the nearest, infinity or zero.
    b[k] = '\0';
    *v = std::strtod(b, nullptr);
    return true;
  }
  return r.ec == std::errc{} && r.ptr == b + k;
}

// Hands out the targets' elements in order.
class target_cursor {
 public:
  target_cursor(const target* begin, const target* end) : t_(begin), end_(end) { settle(); }
  bool done() const { return t_ == end_; }
  target::kind kind() const { return t_->k; }
  void* element() const {
    return t_->k == target::kind::integer
               ? static_cast<void*>(static_cast<std::int32_t*>(t_->p) + i_)
               : static_cast<void*>(static_cast<double*>(t_->p) + i_);
  }
  void next() {
    ++i_;
    settle();
  }

 private:
  void settle() {
    while (t_ != end_ && i_ >= t_->n) {
      ++t_;
      i_ = 0;
    }
  }
  const target* t_;
  const target* end_;
  int i_ = 0;
};

int read_values(unit_slot& u, std::initializer_list<target> targets) {
  scanner sc(u);
  // Every read takes a new line: the rest of the last one is discarded.
  if (u.skip_pending) sc.skip_line();
  u.skip_pending = true;
  if (sc.peek() < 0) return sc.error() ? sc.error() : iostat_end;

  target_cursor t(targets.begin(), targets.end());
  char tok[token_max];
  while (!t.done()) {
    const int c = sc.skip_blanks();
    if (c < 0) return sc.error() ? sc.error() : iostat_end;
    if (c == '/') {
      sc.advance();
      return 0;
    }
    if (c == ',') {  // a null value: the target keeps its value
      sc.advance();
      t.next();
      continue;
    }
    const std::size_t n = sc.token(tok);
    if (sc.error()) return sc.error();
    if (n > token_max) return iostat_bad_value;
    // r*v stands for r copies of v, r* for r null values.
    long long repeat = 1;
    const char* v = tok;
    std::size_t vn = n;
    if (const void* star = std::memchr(tok, '*', n)) {
      const std::size_t rn = static_cast<std::size_t>(static_cast<const char*>(star) - tok);
      if (rn == 0) return iostat_bad_value;
      repeat = 0;
      for (std::size_t i = 0; i < rn; ++i) {
        if (!digit(tok[i])) return iostat_bad_value;
        repeat = repeat * 10 + (tok[i] - '0');
        if (repeat > 2147483647LL) return iostat_bad_value;
      }
      if (repeat == 0) return iostat_bad_value;
      v = tok + rn + 1;
      vn = n - rn - 1;
    }
    for (; repeat > 0 && !t.done(); --repeat, t.next()) {
      if (vn == 0) continue;  // null
      if (t.kind() == target::kind::integer) {
        if (!parse_integer(v, vn, static_cast<std::int32_t*>(t.element()))) return iostat_bad_value;
      } else {
        if (!parse_real(v, vn, static_cast<double*>(t.element()))) return iostat_bad_value;
      }
    }
    if (t.done()) break;
    // The separator after a value: blanks and line ends, and at most one comma.
    if (sc.skip_blanks() == ',') sc.advance();
  }
  return 0;
}

}  // namespace
}  // namespace detail

using namespace detail;

int read_free(int unit, handles h, std::initializer_list<target> targets, where loc) {
  int status = 0;
  unit_slot* u = input_unit(unit, loc, &status);
  if (u) status = read_values(*u, targets);
  if (status == 0) return 0;
  const bool handled = status == iostat_end ? h != handles::nothing : h == handles::everything;
  if (!handled) {
    char name[32];
    if (!u) std::snprintf(name, sizeof name, "fort.%d", unit);
    fatal(status, statement::read, unit, loc, u ? nullptr : name);
  }
  return status;
}

free_file::free_file() = default;

free_file::~free_file() {
  if (u_ && u_->fd >= 0) ::close(u_->fd);
}

int free_file::open(const char* path) {
  if (u_ && u_->fd >= 0) ::close(u_->fd);
  if (!u_) u_ = std::make_unique<unit_slot>();
  u_->fd = -1;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    return EISDIR;
  }
  u_->fd = fd;
  u_->m = unit_slot::mode::reading;
  u_->rpos = u_->rend = 0;
  u_->eof = false;
  u_->skip_pending = false;
  return 0;
}

int free_file::read(std::initializer_list<target> targets) {
  if (!u_ || u_->fd < 0) return EBADF;
  return read_values(*u_, targets);
}

}  // namespace records
