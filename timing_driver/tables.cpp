// First-call set-up of subfort: the population-size check and the two sequence
// tables seq_d.in (densities, unit 20) and seq_t.in (temperatures, unit 21)
// into a sequence_tables object; and the reading and expansion rules that the
// object's own reading (sequence_tables.cpp) shares.
#include "tables.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "records/records.h"

namespace timing_driver::detail {

namespace {

using records::handles;
using records::item;

// Items of one echo record: the label and up to 200 reals. Kept static so
// that no echo allocates.
template <std::size_t... I>
std::array<item, sizeof...(I)> blank_items(std::index_sequence<I...>) {
  return {{((void)I, item(0.0))...}};
}
std::array<item, 1 + table_size> echo_items = blank_items(std::make_index_sequence<1 + table_size>{});

// subfort's tables come from units 20 and 21: a failed read ends the program
// (the modes read_table asks for), and the value list is echoed.
class unit_input final : public table_input {
 public:
  unit_input(int unit, std::string_view label) : unit_(unit), label_(label) {}
  int read(handles h, std::initializer_list<records::target> targets,
           records::where loc) override {
    return records::read_free(unit_, h, targets, loc);
  }
  void values_read(std::span<const double> values) override {
    echo_items[0] = item(label_);
    for (std::size_t k = 0; k < values.size(); ++k) echo_items[k + 1] = item(values[k]);
    records::write_free(6, std::span<const item>(echo_items.data(), 1 + values.size()));
  }

 private:
  int unit_;
  std::string_view label_;
};

struct table {
  int unit;
  std::string_view file;
  std::string_view values_label;  // "densarray=" / "temparray="
  std::string_view count_label;   // "ndens=" / "ntemp="
  value_list& values;
  index_rows& rows;
  std::int32_t& nrows;
};

void load(const table& t, std::int32_t& njred) {
  records::open(t.unit, t.file);
  unit_input in(t.unit, t.values_label);
  const table_outcome o = read_table(in, njred, t.values, t.rows);
  // A failed read has ended the program already; the limits are ours.
  if (o.fault == table_fault::count_over) {
    records::end_with(6, {"Error(Stop): ", t.file, " value count", njred, "greater than 200"});
  }
  if (o.fault == table_fault::rows_over) {
    records::end_with(6, {"Error(Stop): ", t.file, " holds more than 200 index rows"});
  }
  records::close(t.unit);
  t.nrows = o.rows;
  records::write_free(6, {t.count_label, t.nrows});
}

}  // namespace

sequence_tables load_tables(const std::int32_t& ipopsize) {
  if (ipopsize > table_size) {
    records::end_with(6, {"Error(Stop): population size greater then ipsz parameter"});
  }
  // Static storage, which the object refers to without owning it.
  static table_access::data loaded;
  loaded.dens_path = "seq_d.in";
  loaded.temp_path = "seq_t.in";
  std::int32_t njred = 0;
  load({20, "seq_d.in", "densarray=", "ndens=", loaded.densarray, loaded.a2, loaded.ndens}, njred);
  load({21, "seq_t.in", "temparray=", "ntemp=", loaded.temparray, loaded.b2, loaded.ntemp}, njred);
  return table_access::make(std::shared_ptr<const table_access::data>(std::shared_ptr<void>(), &loaded));
}

table_outcome read_table(table_input& in, std::int32_t& njred, value_list& values,
                         index_rows& rows) {
  table_outcome o;
  o.read_status = in.read(handles::nothing, {njred}, records::where::current());
  if (o.read_status != 0) {
    o.fault = table_fault::count_unread;
    return o;
  }
  // The value list holds 200 values: a larger count would read past it.
  if (njred > table_size) {
    o.fault = table_fault::count_over;
    return o;
  }
  const auto count = static_cast<std::size_t>(std::max(njred, 0));
  // The value list takes its own line(s), even when it is empty.
  const std::span<double> list(values.data(), count);
  o.read_status = in.read(handles::nothing, {list}, records::where::current());
  if (o.read_status != 0) {
    o.fault = table_fault::values_unread;
    return o;
  }
  in.values_read(list);

  // Rows run to the end of the file; a row cut short by it is not counted.
  // A 201st complete row is read into spare only to be refused.
  std::array<std::int32_t, zones> spare{};
  std::int32_t ict = 0;
  for (;;) {
    ict = ict + 1;
    const std::span<std::int32_t> row =
        ict > table_size ? std::span<std::int32_t>(spare)
                         : std::span<std::int32_t>(rows.row(ict), zones);
    o.read_status = in.read(handles::end_of_file, {row}, records::where::current());
    if (o.read_status == records::iostat_end) break;
    o.rows = ict - 1;
    if (o.read_status != 0) {
      o.fault = table_fault::row_unread;
      return o;
    }
    if (ict > table_size) {
      o.fault = table_fault::rows_over;
      return o;
    }
  }
  o.read_status = 0;
  o.rows = ict - 1;
  return o;
}

bool expand_pair(const value_list& temps, const index_rows& trows, const value_list& dens,
                 const index_rows& drows, std::int32_t mt, std::int32_t md, double* out,
                 position_fault& fault) {
  // The lists hold 200 values; a position outside them would read foreign
  // storage. Positions past a table's count read values never loaded: 0.0.
  for (std::int32_t z = 1; z <= zones; ++z) {
    const std::int32_t pos = trows(mt, z);
    if (pos < 1 || pos > table_size) {
      fault = {true, mt, z, pos};
      return false;
    }
    out[2 * z - 2] = temps(pos);
  }
  for (std::int32_t z = 1; z <= zones; ++z) {
    const std::int32_t pos = drows(md, z);
    if (pos < 1 || pos > table_size) {
      fault = {false, md, z, pos};
      return false;
    }
    out[2 * z - 1] = dens(pos);
  }
  return true;
}

}  // namespace timing_driver::detail
