// The sequence tables as an object: subfort's reading and expansion rules
// (tables.cpp), with every fault thrown as a tables_error.
#include "timing_driver/sequence_tables.h"

#include <cstring>
#include <span>
#include <string_view>

#include "records/records.h"
#include "tables.h"

namespace timing_driver {

using namespace detail;

namespace {

// A file read on its own, its failures handed back.
class file_input final : public table_input {
 public:
  // Holds a reference only, so the free_file must outlive this object; read_one declares both as
  // locals, the file first.
  explicit file_input(records::free_file& f) : f_(f) {}
  // The unit handles and the source position go unused: the status goes back to the caller, and
  // read_one turns it into an exception from the outcome read_table returns.
  int read(records::handles, std::initializer_list<records::target> targets,
           records::where) override {
    return f_.read(targets);
  }
  // Does nothing, so the values read are not echoed.
  void values_read(std::span<const double>) override {}

 private:
  records::free_file& f_;
};

// iostat_bad_value is the record layer's own code and gets its own text; any other status is
// worded by strerror as an errno value.
std::string describe(int status) {
  if (status == records::iostat_bad_value) return "not a number of the kind required";
  return std::strerror(status);
}

// Since this never returns, the fault cases in read_one need no break and cannot fall through into
// each other.
[[noreturn]] void fail(std::string_view kind, const std::string& path, const std::string& what) {
  throw tables_error(std::string(kind) + " table " + path + ": " + what);
}

// njred goes in as well as out: it enters with the count left by the table read before. nrows is
// set only when the whole table was read without a fault.
void read_one(std::string_view kind, const std::string& path, std::int32_t& njred,
              value_list& values, index_rows& rows, std::int32_t& nrows) {
  records::free_file f;
  if (const int err = f.open(path.c_str())) fail(kind, path, std::string("cannot open: ") + std::strerror(err));
  file_input in(f);
  const table_outcome o = read_table(in, njred, values, rows);
  const bool at_end = o.read_status == records::iostat_end;
  switch (o.fault) {
    case table_fault::none:
      break;
    case table_fault::count_unread:
      fail(kind, path, at_end ? "no value count (the file is empty)"
                              : "the value count: " + describe(o.read_status));
    case table_fault::values_unread:
      fail(kind, path, at_end ? "the file ends before the " + std::to_string(njred) +
                                    " values of its value list"
                              : "the value list: " + describe(o.read_status));
    case table_fault::row_unread:
      // o.rows counts the rows before the failed one, so with 3 rows read the message names index
      // row 4.
      fail(kind, path, "index row " + std::to_string(o.rows + 1) + ": " + describe(o.read_status));
    case table_fault::count_over:
      fail(kind, path, "value count " + std::to_string(njred) + " greater than 200");
    case table_fault::rows_over:
      fail(kind, path, "more than 200 index rows");
  }
  nrows = o.rows;
}

// Rows count from 1. A table with no rows refuses every row, with the range shown as 1..0.
void check_row(std::string_view kind, std::int32_t row, std::int32_t rows, const std::string& path) {
  if (row < 1 || row > rows) {
    throw tables_error(std::string(kind) + " row " + std::to_string(row) + " not in 1.." +
                       std::to_string(rows) + " (table " + path + ")");
  }
}

}  // namespace

// Both tables are read into a local object that becomes const and shared only at the end; a fault
// in either file throws first, so no half-read object exists.
sequence_tables::sequence_tables(const std::string& dens_path, const std::string& temp_path) {
  auto d = std::make_shared<data>();
  d->dens_path = dens_path;
  d->temp_path = temp_path;
  // One count for both files, as in subfort: a null count in the temperature
  // table keeps the density table's.
  std::int32_t njred = 0;
  read_one("density", dens_path, njred, d->densarray, d->a2, d->ndens);
  read_one("temperature", temp_path, njred, d->temparray, d->b2, d->ntemp);
  d_ = std::move(d);
}

// The pointer must not be null, as the accessors dereference it unchecked.
sequence_tables::sequence_tables(std::shared_ptr<const data> d) : d_(std::move(d)) {}

std::int32_t sequence_tables::ntemp() const { return d_->ntemp; }
std::int32_t sequence_tables::ndens() const { return d_->ndens; }
const std::string& sequence_tables::dens_path() const { return d_->dens_path; }
const std::string& sequence_tables::temp_path() const { return d_->temp_path; }

std::array<double, sequence_tables::vector_size> sequence_tables::vector(std::int32_t t,
                                                                         std::int32_t d) const {
  // Temperature is checked first, so when both rows are out of range the message names the
  // temperature row.
  check_row("temperature", t, d_->ntemp, d_->temp_path);
  check_row("density", d, d_->ndens, d_->dens_path);
  std::array<double, vector_size> v{};
  position_fault f{};
  // On failure f says which table, row, zone and position was at fault; f.temperature picks both
  // the kind and the path, and the partly built v is dropped by the throw.
  if (!expand_pair(d_->temparray, d_->b2, d_->densarray, d_->a2, t, d, v.data(), f)) {
    fail(f.temperature ? "temperature" : "density", f.temperature ? d_->temp_path : d_->dens_path,
         "row " + std::to_string(f.row) + ", zone " + std::to_string(f.zone) +
             ": value position " + std::to_string(f.pos) + " not in 1..200");
  }
  return v;
}

}  // namespace timing_driver
