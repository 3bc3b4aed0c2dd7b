// What a sequence_tables object (include/timing_driver/sequence_tables.h)
// holds, subfort's first-call loading of its tables into one, and the reading
// and expansion rules that the object's own reading shares with subfort.
// Private to timing_driver.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>

#include "records/fixed.h"
#include "records/records.h"
#include "timing_driver/sequence_tables.h"

namespace timing_driver::detail {

constexpr int table_size = 200;   // values and index rows per table
constexpr int zones = 10;         // entries per index row

using value_list = records::indexed<double, 1, table_size>;
using index_rows = records::indexed2<std::int32_t, table_size, zones>;

}  // namespace timing_driver::detail

namespace timing_driver {

// The two tables, whoever read them.
struct sequence_tables::data {
  std::string dens_path, temp_path;
  detail::value_list densarray{};   // density values
  detail::index_rows a2{};          // density rows: a2(r, z) = position in densarray
  std::int32_t ndens = 0;           // complete density rows
  detail::value_list temparray{};   // temperature values
  detail::index_rows b2{};          // temperature rows: b2(r, z) = position in temparray
  std::int32_t ntemp = 0;           // complete temperature rows
};

}  // namespace timing_driver

namespace timing_driver::detail {

// The readers' way into a sequence_tables object.
struct table_access {
  using data = sequence_tables::data;
  static const data& of(const sequence_tables& t) { return *t.d_; }
  static sequence_tables make(std::shared_ptr<const data> d) { return sequence_tables(std::move(d)); }
};

// subfort's first-call set-up: population check (at most 200), then load and
// echo both tables from seq_d.in and seq_t.in. The tables live in static
// storage (nothing is allocated), read once per process.
sequence_tables load_tables(const std::int32_t& ipopsize);

// ---- The rules both subfort and sequence_tables follow --------------------

// Where a table is read from. subfort reads a unit, whose failures end the
// program as the mode asks; the object reads a records::free_file and gets
// every failure back as a status.
class table_input {
 public:
  virtual int read(records::handles h, std::initializer_list<records::target> targets,
                   records::where loc) = 0;
  // The value list has been read (subfort echoes it).
  virtual void values_read(std::span<const double> values) = 0;

 protected:
  ~table_input() = default;
};

// What stopped a table's reading. A failure of a read is only seen here when
// the input hands it back instead of ending the program.
enum class table_fault {
  none,
  count_unread,   // the count: status in read_status
  values_unread,  // the value list: status in read_status
  row_unread,     // index row `rows + 1`: status in read_status (not the end of the file)
  count_over,     // a count above 200 (in njred)
  rows_over,      // a 201st complete row
};

struct table_outcome {
  table_fault fault = table_fault::none;
  int read_status = 0;
  std::int32_t rows = 0;   // complete rows read
};

// Reads one table: the count into njred, the value list into values (count
// values, the rest keeps what it held), the index rows to the end of the
// file. njred is the caller's, shared by both files, as a count given as a
// null value keeps the count read before it.
table_outcome read_table(table_input& in, std::int32_t& njred, value_list& values,
                         index_rows& rows);

// A value position of a row outside the value list.
struct position_fault {
  bool temperature;  // in the temperature table, else the density one
  std::int32_t row, zone, pos;
};

// The 20 reals of (temperature row mt, density row md), both in 1..200, into
// out: zone z's temperature at out[2z-2], its density at out[2z-1]; the
// temperatures are taken first. False at the first value position outside
// 1..200, which *fault names; what was taken before it stays in out.
bool expand_pair(const value_list& temps, const index_rows& trows, const value_list& dens,
                 const index_rows& drows, std::int32_t mt, std::int32_t md, double* out,
                 position_fault& fault);

}  // namespace timing_driver::detail
