// Fixed-layout records: the layout text, one function per field kind, and
// the two destinations (a unit, or a text field).
#include <cmath>
#include <cstring>

#include "io_internal.h"

namespace records {
namespace detail {
namespace {

// Formats a list of items as text under a layout such as "(1x,i5,f10.3)" and sends it to a unit or
// to a caller's character span. Both entry points build a sink over their destination and hand it
// to write_record. That loop takes one field at a time from the layout cursor, pairs each value
// field with the next item and calls the formatter for its kind. Fields are parsed only when
// reached, so a malformed text is noticed after the fields before it have been put out.
constexpr int max_width = 1000;

// One field of a layout text.
struct field {
  // w is reused by kind: the column count for blanks and 0 or 1 for scale, besides the width of a
  // value field.
  enum class kind { literal, blanks, slash, scale, integer, fixed, exponent, text, end } k;
  int w = 0;  // width; -1 for A without a width
  int d = 0;
  const char* lit = nullptr;  // literal: the text between the quotes, doubled quotes kept
  int lit_len = 0;
  char quote = '\'';
};

// Walks a layout text such as "(1x,a11,f10.3,a5)" field by field; a repeat
// count (3I5) hands out its field that many times.
class layout_cursor {
 public:
  explicit layout_cursor(std::string_view s) : s_(s) {
    skip_blanks();
    if (i_ < s_.size() && s_[i_] == '(') {
      // The parenthesis is optional, but once opened it must be closed. start_ lies just past it,
      // so a rewind does not read it again.
      ++i_;
      closed_ = true;
    }
    start_ = i_;
  }
  void rewind() {
    i_ = start_;
    repeat_ = 0;
  }
  // False (with ok() false) on a malformed text.
  bool next(field& f) {
    if (repeat_ > 0) {
      --repeat_;
      f = repeated_;
      return true;
    }
    for (;;) {
      skip_blanks();
      if (i_ >= s_.size()) {
        // Without end_, running out of text after a proper closing parenthesis would look the same
        // as never finding one.
        if (closed_ && end_ == 0) return fail();  // no closing parenthesis
        f.k = field::kind::end;
        return true;
      }
      if (s_[i_] == ',') {
        ++i_;
        continue;
      }
      break;
    }
    const char c = s_[i_];
    if (c == ')') {
      ++i_;
      skip_blanks();
      // Only blanks may follow the closing parenthesis, and a nested opening one falls to the
      // default case below, so groups are refused.
      if (!closed_ || i_ != s_.size()) return fail();
      f.k = field::kind::end;
      i_ = end_ = s_.size();  // stays at the end
      return true;
    }
    if (c == '\'' || c == '"') return quoted(f);
    if (c == '/') {
      ++i_;
      f.k = field::kind::slash;
      return true;
    }
    int n = -1;
    if (digit(c)) n = number();
    if (i_ >= s_.size()) return fail();
    switch (upper(s_[i_++])) {
      case 'X':
        f.k = field::kind::blanks;
        f.w = n < 0 ? 1 : n;
        return true;
      case 'P':
        // P needs an explicit 0 or 1 before it; a missing number leaves n at -1 and fails.
        if (n != 0 && n != 1) return fail();
        f.k = field::kind::scale;
        f.w = n;
        return true;
      case 'I':
        f.k = field::kind::integer;
        if ((f.w = width()) < 1) return fail();
        break;
      case 'F':
        f.k = field::kind::fixed;
        if ((f.w = width()) < 1 || !decimals(f, max_decimals)) return fail();
        break;
      case 'E':
        f.k = field::kind::exponent;
        if ((f.w = width()) < 1 || !decimals(f, max_significant - 1)) return fail();
        break;
      case 'A':
        f.k = field::kind::text;
        f.w = -1;
        if (i_ < s_.size() && digit(s_[i_]) && (f.w = width()) < 1) return fail();
        break;
      default:
        return fail();
    }
    if (n == 0) return fail();
    // For 3I5 this call hands out the first I5 and leaves repeat_ at 2 for the next two calls. X
    // and P have returned already, since their number is not a repeat count.
    if (n > 1) {
      repeat_ = n - 1;
      repeated_ = f;
    }
    return true;
  }
  bool ok() const { return ok_; }

 private:
  static bool digit(char c) { return c >= '0' && c <= '9'; }
  static char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }
  void skip_blanks() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t')) ++i_;
  }
  bool fail() {
    ok_ = false;
    return false;
  }
  // Stops once the value passes max_width, so n cannot overflow; the digits after that stay
  // unread. For 12345 it returns 1001 with the 5 still ahead.
  int number() {
    int n = 0;
    while (i_ < s_.size() && digit(s_[i_])) {
      n = n * 10 + (s_[i_++] - '0');
      if (n > max_width) return max_width + 1;
    }
    return n;
  }
  // Returns 0 for a missing width, a zero width and one that is too large, so callers need only
  // test for less than 1.
  int width() {
    if (i_ >= s_.size() || !digit(s_[i_])) return 0;
    const int w = number();
    return w > max_width ? 0 : w;
  }
  // Both the point and at least one digit are required: F10.0 passes, while F10 and F10. fail.
  bool decimals(field& f, int most) {
    if (i_ >= s_.size() || s_[i_] != '.') return false;
    ++i_;
    if (i_ >= s_.size() || !digit(s_[i_])) return false;
    f.d = number();
    return f.d <= most;
  }
  bool quoted(field& f) {
    const char q = s_[i_++];
    const std::size_t from = i_;
    for (;;) {
      if (i_ >= s_.size()) return fail();
      if (s_[i_] == q) {
        // A doubled quote is stepped over as a pair, so the literal ends only at a single one. For
        // 'it''s' the field spans the five characters it''s.
        if (i_ + 1 < s_.size() && s_[i_ + 1] == q) {
          i_ += 2;
          continue;
        }
        break;
      }
      ++i_;
    }
    f.k = field::kind::literal;
    // Points into the layout text itself, so that text must outlive the field.
    f.lit = s_.data() + from;
    f.lit_len = static_cast<int>(i_ - from);
    f.quote = q;
    ++i_;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0, start_ = 0;
  std::size_t end_ = 0;  // past the closing parenthesis, once seen
  bool closed_ = false;
  bool ok_ = true;
  int repeat_ = 0;
  field repeated_{field::kind::end};
};

// Where the characters of a fixed-layout record go.
class sink {
 public:
  sink(unit_slot& u, const where& loc) : u_(&u), loc_(loc), unit_(u.number) {}
  sink(std::span<char> f, const where& loc) : field_(f), loc_(loc), unit_(internal_unit) {}

  [[noreturn]] void fail(int err) { fatal(err, statement::write, unit_, loc_); }

  void put(const char* s, std::size_t n) {
    if (u_) {
      while (n > 0) {
        char* p = reserve(*u_, 1, loc_);
        // Measured after reserve, so that it matches the space at p. A text longer than this goes
        // out over several rounds.
        std::size_t k = buffer_size - u_->wlen;
        if (k > n) k = n;
        std::memcpy(p, s, k);
        commit(*u_, p + k);
        s += k;
        n -= k;
      }
    } else {
      // pos_ never exceeds the size, so the subtraction cannot wrap. A piece that does not fit
      // fails before any of it is copied.
      if (n > field_.size() - pos_) fail(iostat_field_overflow);
      std::memcpy(field_.data() + pos_, s, n);
      pos_ += n;
    }
  }
  void blanks(std::size_t n) {
    static const char sp[64] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ',
                                ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
    while (n > 0) {
      const std::size_t k = n < sizeof sp ? n : sizeof sp;
      put(sp, k);
      n -= k;
    }
  }
  void end_line() {
    if (!u_) fail(iostat_field_overflow);  // a text field holds one record
    put("\n", 1);
  }
  // A unit's record ends with a line feed; a text field gets none and is filled with blanks to its
  // end instead.
  void finish() {
    if (u_) {
      put("\n", 1);
      end_record(*u_, loc_);
    } else {
      std::memset(field_.data() + pos_, ' ', field_.size() - pos_);
    }
  }

 private:
  unit_slot* u_ = nullptr;
  std::span<char> field_{};
  std::size_t pos_ = 0;
  // Held by reference, so the location must outlive the sink; the entry points keep it as their
  // own parameter.
  const where& loc_;
  int unit_;
};

// A text right-justified in w columns, or w asterisks when it does not fit.
void justified(sink& out, const char* t, int len, int w) {
  // On this path t is not read, which lets put_exponent ask for asterisks by passing w + 1 as the
  // length. 12345 in four columns gives four asterisks.
  if (len > w) {
    static const char stars[] = "****************************************************************";
    while (w > 0) {
      const int k = w < 64 ? w : 64;
      out.put(stars, static_cast<std::size_t>(k));
      w -= k;
    }
    return;
  }
  out.blanks(static_cast<std::size_t>(w - len));
  out.put(t, static_cast<std::size_t>(len));
}

// The literal's text: each doubled quote stands for one quote.
void put_literal(sink& out, const field& f) {
  const char* s = f.lit;
  const char* end = f.lit + f.lit_len;
  while (s < end) {
    const void* q = std::memchr(s, f.quote, static_cast<std::size_t>(end - s));
    if (!q) {
      out.put(s, static_cast<std::size_t>(end - s));
      break;
    }
    const char* upto = static_cast<const char*>(q) + 1;
    out.put(s, static_cast<std::size_t>(upto - s));
    // Skips the second quote of the pair. The cursor accepts inner quotes only in pairs, so it''s
    // is put as it' and then s.
    s = upto + 1;
  }
}

void put_integer(sink& out, std::int32_t v, int w) {
  char t[12];
  char* p = t + sizeof t;
  // Widened first because -2147483648 has no positive 32-bit counterpart. With its sign that value
  // takes 11 characters, which t can hold.
  long long a = v;
  const bool neg = a < 0;
  if (neg) a = -a;
  do {
    *--p = static_cast<char>('0' + a % 10);
    a /= 10;
  } while (a != 0);
  if (neg) *--p = '-';
  justified(out, p, static_cast<int>(t + sizeof t - p), w);
}

// Infinity and not-a-number: the longest of their texts that fits.
void put_special(sink& out, double v, int w) {
  const bool neg = std::signbit(v);
  const char* t = std::isnan(v) ? "NaN" : neg ? "-Infinity" : "Infinity";
  int len = static_cast<int>(std::strlen(t));
  // Infinity in five columns becomes Inf after two blanks. NaN has no shorter form, so two columns
  // give asterisks.
  if (len > w && std::isinf(v)) {
    t = neg ? "-Inf" : "Inf";
    len = static_cast<int>(std::strlen(t));
  }
  justified(out, t, len, w);
}

// Scratch shared by put_fixed and put_exponent; each passes its text to the sink before returning.
// The largest double has 309 integer digits, which the extra 400 covers along with sign, zero and
// point.
char text_buf[max_width + max_decimals + 400];

void put_fixed(sink& out, double v, int w, int d) {
  if (!std::isfinite(v)) return put_special(out, v, w);
  char* digits = text_buf + 2;  // room for a sign and a leading zero in front
  int count = 0;
  const int int_digits = fixed_digits(v, d, digits, &count);
  bool nonzero = false;
  for (int i = 0; i < count && !nonzero; ++i) nonzero = digits[i] != '0';
  // Only a negative zero keeps its sign when every digit shown is zero.
  const bool neg = std::signbit(v) && (nonzero || v == 0);
  // Integer digits, point, decimals: shift the decimals one place right.
  std::memmove(digits + int_digits + 1, digits + int_digits, static_cast<std::size_t>(d));
  // For 12.34 with two decimals the digits 1234 have become 12, a gap and 34, and the point fills
  // the gap.
  digits[int_digits] = '.';
  char* t = digits;
  int len = count + 1;
  // The zero before the point is added only if the sign still fits as well: 0.25 is .25 in F3.2
  // and 0.25 in F4.2, but -0.25 in F4.2 is -.25.
  if (int_digits == 0 && len + (neg ? 1 : 0) < w) {
    *--t = '0';
    ++len;
  }
  if (neg) {
    *--t = '-';
    ++len;
  }
  justified(out, t, len, w);
}

void put_exponent(sink& out, double v, int w, int d, int scale) {
  if (!std::isfinite(v)) return put_special(out, v, w);
  // Standard form (scale 0): 0.d1d2...dd; with 1P: d1.d2...d(d+1).
  const int n = scale == 1 ? d + 1 : d;
  char digits[max_significant];
  int e = 0;
  if (v == 0) {
    std::memset(digits, '0', static_cast<std::size_t>(n));
  } else {
    e = significant_digits(v, n, digits);
    // The point stands one place further left in this form, so the exponent grows by one: 1500 is
    // 1.5E+03 with 1P and 0.15E+04 without. Zero skips this and shows E+00.
    if (scale == 0) ++e;
  }
  char* t = text_buf;
  char* p = t;
  if (std::signbit(v)) *p++ = '-';
  if (scale == 1) {
    *p++ = digits[0];
    *p++ = '.';
    std::memcpy(p, digits + 1, static_cast<std::size_t>(d));
  } else {
    *p++ = '.';
    std::memcpy(p, digits, static_cast<std::size_t>(d));
  }
  p += d;
  const int ae = e < 0 ? -e : e;
  if (ae > 999) return justified(out, t, w + 1, w);  // asterisks
  // Both forms take four characters: from 100 up the E gives way to a third digit, as in 1.0+150.
  if (ae <= 99) {
    *p++ = 'E';
    *p++ = e < 0 ? '-' : '+';
  } else {
    *p++ = e < 0 ? '-' : '+';
    *p++ = static_cast<char>('0' + ae / 100);
  }
  *p++ = static_cast<char>('0' + ae / 10 % 10);
  *p++ = static_cast<char>('0' + ae % 10);
  int len = static_cast<int>(p - t);
  if (scale == 0 && len < w) {  // the optional zero before the point, when there is room
    // Moves everything after the sign one place right, so that -.15E+04 becomes -0.15E+04.
    std::memmove(t + (std::signbit(v) ? 2 : 1), t + (std::signbit(v) ? 1 : 0),
                 static_cast<std::size_t>(len - (std::signbit(v) ? 1 : 0)));
    t[std::signbit(v) ? 1 : 0] = '0';
    ++len;
  }
  justified(out, t, len, w);
}

// Unlike numbers, a text that is too long is cut, not starred: hello gives hel under A3 and two
// blanks plus hello under A7. A negative w writes it whole.
void put_text(sink& out, std::string_view s, int w) {
  if (w < 0) return out.put(s.data(), s.size());
  const int len = static_cast<int>(s.size());
  if (w > len) {
    out.blanks(static_cast<std::size_t>(w - len));
    out.put(s.data(), s.size());
  } else {
    out.put(s.data(), static_cast<std::size_t>(w));
  }
}

void write_record(sink& out, std::string_view layout, std::initializer_list<item> items) {
  layout_cursor cur(layout);
  const item* it = items.begin();
  int scale = 0;
  bool any_value_field = false;
  for (;;) {
    field f{field::kind::end};
    if (!cur.next(f)) out.fail(iostat_bad_layout);
    switch (f.k) {
      case field::kind::literal: put_literal(out, f); continue;
      case field::kind::blanks: out.blanks(static_cast<std::size_t>(f.w)); continue;
      case field::kind::slash: out.end_line(); continue;
      // Stays in force for later fields, and across a rewind, until another P changes it.
      case field::kind::scale: scale = f.w; continue;
      case field::kind::end:
        // Leaves only the switch; the test below it then ends the loop.
        if (it == items.end()) break;
        // Items left over: a new record, the layout again from its start.
        if (!any_value_field) out.fail(iostat_item_mismatch);
        out.end_line();
        cur.rewind();
        continue;
      default: break;
    }
    // With the items used up, output stops at the first value field: (I3,'x',I3,'y') with one item
    // writes x but not y.
    if (f.k == field::kind::end || it == items.end()) break;
    any_value_field = true;
    const item& v = *it++;
    switch (f.k) {
      case field::kind::integer:
        // Kinds must match exactly; an integer item under an F or E field is refused, not
        // converted.
        if (v.k != item::kind::integer) out.fail(iostat_item_mismatch);
        put_integer(out, v.i, f.w);
        break;
      case field::kind::fixed:
        if (scale != 0) out.fail(iostat_bad_layout);  // 1P is taken only before E fields
        if (v.k != item::kind::real) out.fail(iostat_item_mismatch);
        put_fixed(out, v.r, f.w, f.d);
        break;
      case field::kind::exponent:
        if (scale == 0 && f.d == 0) out.fail(iostat_bad_layout);  // Ew.0 shows no digit
        if (v.k != item::kind::real) out.fail(iostat_item_mismatch);
        put_exponent(out, v.r, f.w, f.d, scale);
        break;
      case field::kind::text:
        if (v.k != item::kind::text) out.fail(iostat_item_mismatch);
        put_text(out, v.s, f.w);
        break;
      default: break;
    }
  }
  out.finish();
}

}  // namespace
}  // namespace detail

using namespace detail;

void write_fixed(int unit, std::string_view layout, std::initializer_list<item> items,
                 where loc) {
  sink out(output_unit(unit, loc), loc);
  write_record(out, layout, items);
}

// Produces exactly one record, so a slash, or items left over that would start the layout again,
// fails as a field overflow.
void write_fixed_to(std::span<char> field, std::string_view layout,
                    std::initializer_list<item> items, where loc) {
  sink out(field, loc);
  write_record(out, layout, items);
}

}  // namespace records
