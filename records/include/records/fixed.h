// Fixed-width text fields and fixed-size, arbitrarily based lists: the two
// shapes of storage that every module of the system shares.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace records {

// A text field of exactly N characters, blank-padded. Static instances start
// as N zero characters (as the system's state does at program start); use
// from() or blank() to get a padded value. Two fields are equal when they are
// equal after trailing blanks are dropped; letter case counts.
template <int N>
struct fixed_text {
  static_assert(N > 0);
  char c[static_cast<std::size_t>(N)];

  static constexpr int width = N;

  static constexpr fixed_text blank() {
    fixed_text t{};
    std::fill(t.c, t.c + N, ' ');
    return t;
  }
  // The text cut to N characters or blank-padded to N.
  static constexpr fixed_text from(std::string_view s) {
    fixed_text t = blank();
    std::copy_n(s.data(), std::min<std::size_t>(s.size(), N), t.c);
    return t;
  }

  constexpr std::string_view view() const { return {c, static_cast<std::size_t>(N)}; }
  // Length without trailing blanks.
  constexpr int len_trim() const {
    int n = N;
    while (n > 0 && c[n - 1] == ' ') --n;
    return n;
  }
  constexpr std::string_view trimmed() const {
    return {c, static_cast<std::size_t>(len_trim())};
  }
  // 1-based character access, as the system counts positions.
  constexpr char& operator()(int i) {
    assert(i >= 1 && i <= N);
    return c[i - 1];
  }
  constexpr const char& operator()(int i) const {
    assert(i >= 1 && i <= N);
    return c[i - 1];
  }

  template <int M>
  constexpr bool operator==(const fixed_text<M>& o) const {
    return trimmed() == o.trimmed();
  }
};

// A fixed-size list indexed First..Last, so that index arithmetic in the code
// reads as the system states it (1-based tables, 0-based task-id slots).
template <class T, int First, int Last>
struct indexed {
  static_assert(Last >= First);
  static constexpr int first = First;
  static constexpr int last = Last;
  static constexpr int size = Last - First + 1;
  T v[static_cast<std::size_t>(size)];

  static constexpr bool in_range(long long i) { return i >= First && i <= Last; }
  constexpr T& operator()(int i) {
    assert(in_range(i));
    return v[i - First];
  }
  constexpr const T& operator()(int i) const {
    assert(in_range(i));
    return v[i - First];
  }
  constexpr T* data() { return v; }
  constexpr const T* data() const { return v; }
  constexpr void fill(const T& x) { std::fill(v, v + size, x); }
};

// A fixed-size table indexed (row, column), both 1-based, stored row by row so
// that one row is a run of consecutive elements.
template <class T, int Rows, int Cols>
struct indexed2 {
  static constexpr int rows = Rows;
  static constexpr int cols = Cols;
  T v[static_cast<std::size_t>(Rows)][static_cast<std::size_t>(Cols)];

  constexpr T& operator()(int r, int c) {
    assert(r >= 1 && r <= Rows && c >= 1 && c <= Cols);
    return v[r - 1][c - 1];
  }
  constexpr const T& operator()(int r, int c) const {
    assert(r >= 1 && r <= Rows && c >= 1 && c <= Cols);
    return v[r - 1][c - 1];
  }
  constexpr T* row(int r) {
    assert(r >= 1 && r <= Rows);
    return v[r - 1];
  }
};

}  // namespace records
