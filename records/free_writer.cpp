// The free-form writer: items on 80-column lines.
#include <algorithm>
#include <cstring>

#include "io_internal.h"

namespace records {
namespace detail {
namespace {

constexpr int line_width = 80;

// Builds the lines of one record straight into the unit's buffer. A line is
// at most 81 bytes with its line feed, so room for one is taken at its start.
class line_writer {
 public:
  line_writer(unit_slot& u, const where& loc) : u_(u), loc_(loc) {
    p_ = reserve(u_, line_width + 1, loc_);
  }
  int room() const { return line_width - col_; }
  void end_line() {
    *p_++ = '\n';
    commit(u_, p_);
    p_ = reserve(u_, line_width + 1, loc_);
    col_ = 0;
  }
  void finish() {
    *p_++ = '\n';
    commit(u_, p_);
    end_record(u_, loc_);
  }
  void put(char c) {
    *p_++ = c;
    ++col_;
  }
  void put(const char* s, int n) {
    std::memcpy(p_, s, static_cast<std::size_t>(n));
    p_ += n;
    col_ += n;
  }

 private:
  unit_slot& u_;
  const where& loc_;
  char* p_;
  int col_ = 0;
};

// The 11-column field of a 32-bit integer, right-justified.
void free_integer(std::int32_t v, char* out) {
  std::memset(out, ' ', 11);
  long long a = v;
  const bool neg = a < 0;
  if (neg) a = -a;
  char* p = out + 11;
  do {
    *--p = static_cast<char>('0' + a % 10);
    a /= 10;
  } while (a != 0);
  if (neg) *--p = '-';
}

}  // namespace

std::size_t one_line(std::span<const item> items, char* out, std::size_t cap) {
  std::size_t n = 0;
  const auto put = [&](const char* s, std::size_t k) {
    k = std::min(k, cap - n);
    std::memcpy(out + n, s, k);
    n += k;
  };
  bool first = true, after_number = false;
  for (const item& it : items) {
    if (it.k == item::kind::text) {
      if (first || after_number) put(" ", 1);
      put(it.s.data(), it.s.size());
      after_number = false;
    } else {
      char field[24];
      field[0] = ' ';
      if (it.k == item::kind::integer) {
        free_integer(it.i, field + 1);
        put(field, 12);
      } else {
        free_real(it.r, field + 1);
        put(field, 24);
      }
      after_number = true;
    }
    first = false;
  }
  return n;
}

}  // namespace detail

using namespace detail;

void write_free(int unit, std::initializer_list<item> items, where loc) {
  write_free(unit, std::span<const item>(items.begin(), items.size()), loc);
}

void write_free(int unit, std::span<const item> items, where loc) {
  unit_slot& u = output_unit(unit, loc);
  line_writer w(u, loc);
  bool first = true, after_number = false;
  for (const item& it : items) {
    if (it.k == item::kind::text) {
      if (w.room() < 2) {
        w.end_line();
        w.put(' ');
      } else if (first || after_number) {
        w.put(' ');
      }
      for (char c : it.s) {
        if (w.room() == 0) {
          w.end_line();
          w.put(' ');
        }
        w.put(c);
      }
      after_number = false;
    } else {
      char field[24];
      field[0] = ' ';
      int n;
      if (it.k == item::kind::integer) {
        free_integer(it.i, field + 1);
        n = 12;
      } else {
        free_real(it.r, field + 1);
        n = 24;
      }
      if (w.room() < n) w.end_line();
      w.put(field, n);
      after_number = true;
    }
    first = false;
  }
  if (first) w.put(' ');  // a record with no items is a line holding one blank
  w.finish();
}

}  // namespace records
