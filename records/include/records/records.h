// The record layer: numbered units, free-form and fixed-layout records,
// free-form reading, the flush, and the program's normal and fatal ends.
//
// Every line the system writes goes through here. Units 0, 5 and 6 are the
// standard streams; any other unit is connected by open() or, on first use,
// to the default file "fort.N" in the current directory (old contents are
// replaced by this run's records).
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <source_location>
#include <span>
#include <string_view>

#include "records/fixed.h"

namespace records {

namespace detail {
struct unit_slot;
}

// One item of a free-form record, or one value of a fixed-layout record.
struct item {
  enum class kind { text, integer, real };
  kind k;
  std::string_view s{};
  std::int32_t i = 0;
  double r = 0.0;

  item(std::string_view t) : k(kind::text), s(t) {}
  item(const char* t) : k(kind::text), s(t) {}
  template <int N>
  item(const fixed_text<N>& t) : k(kind::text), s(t.view()) {}
  item(std::int32_t v) : k(kind::integer), i(v) {}
  item(double v) : k(kind::real), r(v) {}
};

using where = std::source_location;

// Free-form record: texts, 32-bit integers and 64-bit reals, 80-column lines.
void write_free(int unit, std::initializer_list<item> items,
                where loc = where::current());
// The same with items listed at run time, for a record whose number of items
// is known only then (a table's value list).
void write_free(int unit, std::span<const item> items, where loc = where::current());

// Fixed-layout record. The layout is given as a layout text such as
// "(1x,a11,f10.3,a5)" or "('BEST FIT SO FAR:',f7.2,2x,1pe14.7)"; fields are
// quoted text, nX, Iw, Fw.d, 1PEw.d (Ew.d), Aw and A.
void write_fixed(int unit, std::string_view layout, std::initializer_list<item> items,
                 where loc = where::current());

// The same record written into a text field instead of a unit; the field is
// blank-padded to its width.
void write_fixed_to(std::span<char> field, std::string_view layout,
                    std::initializer_list<item> items, where loc = where::current());

// Open unit on a file (name without trailing blanks); a missing file is
// created empty, an existing one used unchanged. Without a status a failure
// is fatal; with one, ios is 0 on success, positive on failure (the unit is
// then not connected). An open of a connected unit first closes it.
void open(int unit, std::string_view file, where loc = where::current());
void open(int unit, std::string_view file, std::int32_t& ios, where loc = where::current());

// Deliver the unit's records and disconnect it; nothing if not connected.
void close(int unit);

// Hand every record written so far, on every unit and on the standard
// streams, to the operating system.
void fbuff();

// The normal end: close every unit, flush, exit status 0.
[[noreturn]] void program_end();

// A failed check's end: one free-form record on the unit, then the ending
// after an error record (end_after_error).
[[noreturn]] void end_with(int unit, std::initializer_list<item> items,
                           where loc = where::current());

// The ending after an error record that the caller has written already. By
// default it is the normal end (status 0). After error_status(s, prefix) with
// s other than 0, every unit is closed and flushed as at the normal end, then
// the record is repeated on standard error as one line (the free-form items
// without line breaks, no blanks at its ends) after prefix, and the program
// exits with status s: a batch system then sees the job fail and its log
// holds the reason, which otherwise may be only in a file such as fort.1.
[[noreturn]] void end_after_error(std::initializer_list<item> record);

// Sets what end_after_error does (see there); 0 restores the normal end.
// prefix must live as long as the program (a literal).
void error_status(int status, const char* prefix);

// A setting the program cannot run with: the fatal path of an input/output
// failure (every unit closed, what was written stays written), with the
// message as its one line on standard error; exit status 1.
[[noreturn]] void end_fatal(std::string_view message);

// Called before the layer hands bytes to standard output or standard error
// (records, the fatal diagnostic and end_fatal's message). A line that
// something above keeps on a terminal (the progress display) is taken away
// here, so that what the program prints lands on a clean line. The layer
// knows nothing more of it; nullptr removes the hook.
void before_standard_write(void (*hook)());

// Which outcomes of a read the caller handles through the returned status.
enum class handles { nothing, end_of_file, everything };

// A target of a free-form read: one value or a run of consecutive elements.
struct target {
  enum class kind { integer, real };
  kind k;
  void* p;
  int n;
  target(std::int32_t& v) : k(kind::integer), p(&v), n(1) {}
  target(double& v) : k(kind::real), p(&v), n(1) {}
  target(std::span<std::int32_t> v) : k(kind::integer), p(v.data()), n(int(v.size())) {}
  target(std::span<double> v) : k(kind::real), p(v.data()), n(int(v.size())) {}
  // Spans of a fixed length too, as std::span(array) gives.
  template <std::size_t E>
  target(std::span<std::int32_t, E> v) : k(kind::integer), p(v.data()), n(int(v.size())) {}
  template <std::size_t E>
  target(std::span<double, E> v) : k(kind::real), p(v.data()), n(int(v.size())) {}
};

// The statuses of the record layer. read_free returns 0, iostat_end, or a
// positive number: iostat_bad_value or the system's error number (errno) of
// a failed read; open with a status gives 0, an errno or
// iostat_too_many_units. The other numbers are failures that end the program
// (its diagnostic gives their text).
enum iostat : int {
  iostat_ok = 0,
  iostat_end = -1,              // the end of the file came first
  iostat_bad_value = 5001,      // free-form input: a value not of its target's kind
  iostat_bad_layout = 5002,     // a layout text the layer does not understand
  iostat_item_mismatch = 5003,  // an item that does not suit its layout field
  iostat_too_many_units = 5004, // every slot of the unit table is in use
  iostat_field_overflow = 5005, // a record longer than the text field it goes into
  iostat_bad_unit = 5006,       // a negative unit number
};

// Free-form read from a unit into the targets, in order. Returns a status
// (iostat above); outcomes the caller does not handle are fatal.
int read_free(int unit, handles h, std::initializer_list<target> targets,
              where loc = where::current());

// A text file read by the free-form rules of read_free, but held by its
// reader instead of a unit: for a caller that must go on after any failure
// and must leave the program's units alone. Every outcome is a status; a
// missing file is not created.
class free_file {
 public:
  free_file();
  ~free_file();
  free_file(const free_file&) = delete;
  free_file& operator=(const free_file&) = delete;

  // 0, or the system's error number (EISDIR for a folder).
  int open(const char* path);
  // As read_free with handles::everything: 0, iostat_end or a positive status.
  int read(std::initializer_list<target> targets);

 private:
  std::unique_ptr<detail::unit_slot> u_;
};

}  // namespace records
