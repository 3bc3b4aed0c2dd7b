// Internal to the record layer: the unit table, its buffers, the one fatal
// path, and decimal digit generation. Nothing outside records/ includes this
// (tests and the benchmark do, to reach the digit generation directly).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "records/records.h"

namespace records::detail {

// Error numbers: the operating system's own (errno) are positive and small;
// the layer's own failures are the iostat numbers of records.h, from 5001 up,
// and the end of a file is iostat_end (-1), the status a read returns for it.

// The message text of an error number (the system's text for errno values).
const char* error_text(int err);

enum class statement { open, read, write, close };

// Unit number used in diagnostics for a record written into a text field.
constexpr int internal_unit = -1;

// The fatal input/output path: closes every unit (what was written stays
// written), writes one diagnostic line to standard error, exits with status 1.
// The file is that of the unit unless given (a failed open names its file).
[[noreturn]] void fatal(int err, statement st, int unit, const where& loc,
                        const char* file = nullptr);

// The same path with a message of the caller's as the diagnostic line.
[[noreturn]] void fatal_message(std::string_view message);

constexpr std::size_t buffer_size = std::size_t{1} << 16;
constexpr std::size_t name_size = 4096;

// One connected unit. A slot serves either output or input at a time; its
// buffer holds pending output, or input not yet consumed.
struct unit_slot {
  int number = -1;                 // -1: slot free
  int fd = -1;
  std::FILE* stream = nullptr;     // units 0 and 6: records go through C's stdio
  bool standard = false;           // units 0, 5, 6: the stream is never closed
  bool regular = false;            // a regular file: cut after the last record at close
  bool deliver_each_record = false;  // units 0 and 6: each record to stdio at once
  enum class mode { idle, writing, reading } m = mode::idle;
  bool wrote = false;              // this connection has written records
  // Output: bytes pending in buf[0, wlen).
  std::size_t wlen = 0;
  // Input: unread bytes are buf[rpos, rend).
  std::size_t rpos = 0, rend = 0;
  bool eof = false;
  bool skip_pending = false;       // the rest of the current line is to be discarded
  where last{};                    // the last statement on this unit, for diagnostics
  char name[name_size]{};
  char buf[buffer_size];
};

// The unit ready for output (connected by the default file rule if needed);
// failures are fatal.
unit_slot& output_unit(int unit, const where& loc);
// The unit ready for input; returns nullptr with *err set when the default
// file cannot be connected.
unit_slot* input_unit(int unit, const where& loc, int* err);

// Hands the pending output of u to the operating system; fatal on failure.
void deliver(unit_slot& u, const where& loc);

// Room for n more bytes of output (n <= buffer_size); delivers first if needed.
inline char* reserve(unit_slot& u, std::size_t n, const where& loc) {
  if (u.wlen + n > buffer_size) deliver(u, loc);
  return u.buf + u.wlen;
}
inline void commit(unit_slot& u, char* end) { u.wlen = static_cast<std::size_t>(end - u.buf); }
// Called after the last line feed of a record.
inline void end_record(unit_slot& u, const where& loc) {
  if (u.deliver_each_record) deliver(u, loc);
}

// A free-form record's items as one line, without the line breaks of 80
// columns and without a line feed, into out (cut at cap); returns its length.
std::size_t one_line(std::span<const item> items, char* out, std::size_t cap);

// Input: refills u's buffer. Returns true when bytes are available, false at
// the end of the file (u.eof) or on failure (*err set to the errno value).
bool refill(unit_slot& u, int* err);

// ---- Decimal digits -------------------------------------------------------
// Both round the exact value of the double, halves away from zero.

// |v| (finite, nonzero) to n significant digits, 1 <= n <= max_significant:
// writes n digits to out and returns the decimal exponent of the first one
// (|v| ~ d1.d2d3... x 10^e).
constexpr int max_significant = 80;
int significant_digits(double v, int n, char* out);

// |v| (finite) to d decimals, 0 <= d <= max_decimals: writes the digits of
// the integer part without leading zeros (none when it is 0), then the d
// decimals, to out (room for 310 + d); returns the number of integer digits;
// *count receives the total number of digits.
constexpr int max_decimals = 400;
int fixed_digits(double v, int d, char* out, int* count);

// The 23-column free-form field of a real, into out[0, 23).
void free_real(double x, char* out);

}  // namespace records::detail
