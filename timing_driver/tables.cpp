// First-call set-up of subfort: the population-size check and the two sequence
// tables seq_d.in (densities, unit 20) and seq_t.in (temperatures, unit 21).
#include "tables.h"

#include <algorithm>
#include <array>
#include <span>
#include <string_view>
#include <utility>

#include "records/records.h"

namespace timing_driver::detail {

std::int32_t ionce = 0;
value_list densarray{};
index_rows a2{};
std::int32_t ndens = 0;
value_list temparray{};
index_rows b2{};
std::int32_t ntemp = 0;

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

// A 201st complete row is read here, only to be refused.
std::array<std::int32_t, zones> spare_row{};

struct table {
  int unit;
  std::string_view file;
  std::string_view values_label;  // "densarray=" / "temparray="
  std::string_view count_label;   // "ndens=" / "ntemp="
  value_list& values;
  index_rows& rows;
  std::int32_t& nrows;
};

// njred is shared by both files, as a count given as a null value keeps the
// count read before it (0 for the first file).
void load(const table& t, std::int32_t& njred) {
  records::open(t.unit, t.file);

  records::read_free(t.unit, handles::nothing, {njred});
  // The value list holds 200 values: a larger count would read past it.
  if (njred > table_size) {
    records::end_with(6, {"Error(Stop): ", t.file, " value count", njred, "greater than 200"});
  }
  const int n = std::max(njred, 0);
  const auto count = static_cast<std::size_t>(n);
  // The value list takes its own line(s), even when it is empty.
  records::read_free(t.unit, handles::nothing, {std::span<double>(t.values.data(), count)});

  echo_items[0] = item(t.values_label);
  for (int k = 1; k <= n; ++k) echo_items[static_cast<std::size_t>(k)] = item(t.values(k));
  records::write_free(6, std::span<const item>(echo_items.data(), 1 + count));

  // Rows run to the end of the file; a row cut short by it is not counted.
  std::int32_t ict = 0;
  for (;;) {
    ict = ict + 1;
    if (ict > table_size) {
      if (records::read_free(t.unit, handles::end_of_file, {std::span<std::int32_t>(spare_row)}) == 0) {
        records::end_with(6, {"Error(Stop): ", t.file, " holds more than 200 index rows"});
      }
      break;
    }
    if (records::read_free(t.unit, handles::end_of_file,
                           {std::span<std::int32_t>(t.rows.row(ict), zones)}) != 0) {
      break;
    }
  }
  records::close(t.unit);
  t.nrows = ict - 1;
  records::write_free(6, {t.count_label, t.nrows});
}

}  // namespace

void load_tables(const std::int32_t& ipopsize) {
  if (ipopsize > table_size) {
    records::end_with(6, {"Error(Stop): population size greater then ipsz parameter"});
  }
  std::int32_t njred = 0;
  load({20, "seq_d.in", "densarray=", "ndens=", densarray, a2, ndens}, njred);
  load({21, "seq_t.in", "temparray=", "ntemp=", temparray, b2, ntemp}, njred);
  ionce = 1;
}

}  // namespace timing_driver::detail
