// Decimal digit generation, kept apart from the layouts that use it.
//
// Significant digits, the common case, come from exact integer arithmetic:
// with |v| = m x 2^q, v x 10^k is m 5^k 2^(q+k), or m 2^(q-j) / 5^j for
// k = -j, and for |k| <= 27 the products fit 128 bits; the integer part and
// the remainder decide the rounding exactly, halves included.
//
// Everything else goes through std::to_chars with a precision, which rounds
// the exact binary value correctly but breaks exact ties to even, where the
// layer breaks them away from zero. A tie is rare and easy to recognise
// exactly from the double's bits (is_tie), and only then are the digits taken
// one place further (where the expansion ends, so they are exact) and rounded
// up by hand.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "io_internal.h"

namespace records::detail {
namespace {

constexpr std::uint64_t pow5[] = {
    1ull, 5ull, 25ull, 125ull, 625ull, 3125ull, 15625ull, 78125ull, 390625ull, 1953125ull,
    9765625ull, 48828125ull, 244140625ull, 1220703125ull, 6103515625ull, 30517578125ull,
    152587890625ull, 762939453125ull, 3814697265625ull, 19073486328125ull, 95367431640625ull,
    476837158203125ull, 2384185791015625ull};

// True when a x 10^k has a fractional part of exactly one half (a finite, > 0).
// With a = m x 2^q, m odd: a x 10^k = m 5^k 2^(q+k). For k >= 0 the product
// m 5^k is odd, so the fraction is 1/2 exactly when q + k = -1. For k < 0 the
// value is m 2^(q+k) / 5^-k, which is an odd integer over 2 exactly when
// q + k = -1 and 5^-k divides m (only possible for 5^-k < 2^53).
bool is_tie(double a, int k) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  std::uint64_t m = bits & ((std::uint64_t{1} << 52) - 1);
  int q;
  if (biased == 0) {
    q = -1074;
  } else {
    m |= std::uint64_t{1} << 52;
    q = biased - 1075;
  }
  if (m == 0) return false;
  const int tz = std::countr_zero(m);
  m >>= tz;
  q += tz;
  if (q + k != -1) return false;
  if (k >= 0) return true;
  const int j = -k;
  return j < static_cast<int>(std::size(pow5)) && m % pow5[j] == 0;
}

// Adds one unit in the last place of the n digits; returns true when the
// digits were all nines (they become 1 followed by zeros, one more digit
// being needed in front, which the caller accounts for).
bool increment(char* d, int n) {
  for (int i = n - 1; i >= 0; --i) {
    if (d[i] != '9') {
      ++d[i];
      return false;
    }
    d[i] = '0';
  }
  return true;
}

constexpr std::uint64_t pow10[] = {1ull,
                                   10ull,
                                   100ull,
                                   1000ull,
                                   10000ull,
                                   100000ull,
                                   1000000ull,
                                   10000000ull,
                                   100000000ull,
                                   1000000000ull,
                                   10000000000ull,
                                   100000000000ull,
                                   1000000000000ull,
                                   10000000000000ull,
                                   100000000000000ull,
                                   1000000000000000ull,
                                   10000000000000000ull,
                                   100000000000000000ull};

using u128 = unsigned __int128;

constexpr std::uint64_t pow5_of(int j) {
  std::uint64_t p = 1;
  while (j-- > 0) p *= 5;
  return p;
}

// floor(a x 10^k) in *f and whether the rest is a half or more in *up; false
// when the numbers would not fit 128 bits.
bool scaled(std::uint64_t m, int q, int k, std::uint64_t* f, bool* up) {
  if (k >= 0) {
    const u128 x = static_cast<u128>(m) * pow5_of(k);  // < 2^53 x 5^27 < 2^116
    const int shift = q + k;
    if (shift >= 0) {
      if (shift > 10) return false;  // a result this large is not asked for
      *f = static_cast<std::uint64_t>(x << shift);
      *up = false;
      return true;
    }
    const int s = -shift;
    if (s >= 120) {  // less than 2^-4: no digit, and below a half
      *f = 0;
      *up = false;
      return true;
    }
    const u128 rest = x & ((static_cast<u128>(1) << s) - 1);
    const u128 fl = x >> s;
    if (fl >> 64) return false;
    *f = static_cast<std::uint64_t>(fl);
    *up = rest >= (static_cast<u128>(1) << (s - 1));
    return true;
  }
  const std::uint64_t d5 = pow5_of(-k);
  const int shift = q + k;  // m 2^(q-j) / 5^j
  if (shift >= 0) {
    if (shift > 70) return false;
    const u128 num = static_cast<u128>(m) << shift;
    const u128 fl = num / d5;
    if (fl >> 64) return false;
    *f = static_cast<std::uint64_t>(fl);
    *up = 2 * (num % d5) >= d5;
    return true;
  }
  const int s = -shift;
  if (s > 60) return false;
  const u128 d = static_cast<u128>(d5) << s;
  *f = static_cast<std::uint64_t>(m / d);
  *up = 2 * (m % d) >= d;
  return true;
}

// The exact path for n <= 17 digits and a scale 10^k with |k| <= 27.
bool significant_exact(double a, int n, char* out, int* e_out) {
  const std::uint64_t bits = std::bit_cast<std::uint64_t>(a);
  const int biased = static_cast<int>((bits >> 52) & 0x7ff);
  if (biased == 0 || n > 17) return false;  // subnormals take the general path
  const std::uint64_t m = (bits & ((std::uint64_t{1} << 52) - 1)) | (std::uint64_t{1} << 52);
  const int q = biased - 1075;
  // a lies in [2^b, 2^(b+1)), so its decimal exponent is this or one more.
  const int b = biased - 1023;
  int e = b >= 0 ? (b * 78913) >> 18 : -((-b * 78913 + (1 << 18) - 1) >> 18);
  for (int tries = 0; tries < 3; ++tries) {
    const int k = n - 1 - e;
    if (k > 27 || k < -27) return false;
    std::uint64_t f;
    bool up;
    if (!scaled(m, q, k, &f, &up)) return false;
    if (f >= pow10[n]) {
      ++e;
      continue;
    }
    if (f < pow10[n - 1]) {
      --e;
      continue;
    }
    std::uint64_t v = f + (up ? 1 : 0);
    if (v == pow10[n]) {  // rounding carried into a new power of ten
      v = pow10[n - 1];
      ++e;
    }
    for (int i = n - 1; i >= 0; --i) {
      out[i] = static_cast<char>('0' + v % 10);
      v /= 10;
    }
    *e_out = e;
    return true;
  }
  return false;
}

// Parses to_chars scientific output "d[.ddd]e±xx": digits to out, returns e.
int split_scientific(const char* s, const char* end, char* out) {
  int n = 0;
  const char* p = s;
  for (; p < end && *p != 'e'; ++p)
    if (*p != '.') out[n++] = *p;
  ++p;  // 'e'
  const bool neg = *p == '-';
  ++p;
  int e = 0;
  for (; p < end; ++p) e = e * 10 + (*p - '0');
  return neg ? -e : e;
}

}  // namespace

int significant_digits(double v, int n, char* out) {
  const double a = std::fabs(v);
  int exact_e;
  if (significant_exact(a, n, out, &exact_e)) return exact_e;
  char buf[max_significant + 16];
  auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, n - 1);
  int e = split_scientific(buf, r.ptr, out);
  if (is_tie(a, n - 1 - e)) {
    // The expansion ends one place further on: n + 1 exact digits, the last a 5.
    r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::scientific, n);
    char d[max_significant + 2];
    e = split_scientific(buf, r.ptr, d);
    if (increment(d, n)) {
      d[0] = '1';
      ++e;
    }
    std::memcpy(out, d, static_cast<std::size_t>(n));
  }
  return e;
}

int fixed_digits(double v, int d, char* out, int* count) {
  const double a = std::fabs(v);
  static char buf[320 + max_decimals];
  const bool tie = a != 0 && is_tie(a, d);
  const auto r = std::to_chars(buf, buf + sizeof buf, a, std::chars_format::fixed, tie ? d + 1 : d);
  int n = 0, int_digits = 0;
  const char* p = buf;
  if (*p == '0') {
    ++p;  // an integer part of 0 has no digits
  } else {
    for (; p < r.ptr && *p != '.'; ++p) out[n++] = *p;
    int_digits = n;
  }
  for (; p < r.ptr; ++p)
    if (*p != '.') out[n++] = *p;
  if (tie) {
    --n;  // the final 5
    if (increment(out, n)) {
      // Every digit was a nine: a 1 goes in front of the zeros.
      std::memmove(out + 1, out, static_cast<std::size_t>(n));
      out[0] = '1';
      ++n;
      ++int_digits;
    }
  }
  *count = n;
  return int_digits;
}

void free_real(double x, char* out) {
  std::memset(out, ' ', 23);
  const bool neg = std::signbit(x);
  if (!std::isfinite(x)) {
    const char* t = std::isnan(x) ? "NaN" : neg ? "-Infinity" : "Infinity";
    const std::size_t len = std::strlen(t);
    std::memcpy(out + 23 - len, t, len);
    return;
  }
  const double a = std::fabs(x);
  char d[15];
  int e = 0;
  if (a == 0) {
    std::memset(d, '0', 15);
  } else {
    // The fixed form is chosen on the value before rounding.
    const bool fixed = a >= 0.1 && a < 1e15;
    e = significant_digits(a, 15, d);
    if (fixed && e < 15) {
      char* p = out + 18;  // right-justified within the first 18 columns
      if (e >= 0) {
        const int after = 14 - e;
        p -= after;
        std::memcpy(p, d + e + 1, static_cast<std::size_t>(after));
        *--p = '.';
        p -= e + 1;
        std::memcpy(p, d, static_cast<std::size_t>(e + 1));
      } else {  // 0.1 <= |x| < 1, and no carry to 1
        p -= 15;
        std::memcpy(p, d, 15);
        *--p = '.';
        *--p = '0';
      }
      if (neg) *--p = '-';
      return;
    }
  }
  // Exponent form: [-]d.ddddddddddddddD±eee, right-justified in 23 columns.
  char* p = out + 23;
  const int ae = e < 0 ? -e : e;
  *--p = static_cast<char>('0' + ae % 10);
  *--p = static_cast<char>('0' + ae / 10 % 10);
  *--p = static_cast<char>('0' + ae / 100);
  *--p = e < 0 ? '-' : '+';
  *--p = 'D';
  p -= 14;
  std::memcpy(p, d + 1, 14);
  *--p = '.';
  *--p = d[0];
  if (neg) *--p = '-';
}

}  // namespace records::detail
