// The two sequence tables, loaded once by subfort's first call and read by its
// candidate expansion. Private to timing_driver.
#pragma once

#include <cstdint>

#include "records/fixed.h"

namespace timing_driver::detail {

constexpr int table_size = 200;   // values and index rows per table
constexpr int zones = 10;         // entries per index row

using value_list = records::indexed<double, 1, table_size>;
using index_rows = records::indexed2<std::int32_t, table_size, zones>;

extern std::int32_t ionce;       // 1 once the tables are loaded
extern value_list densarray;     // seq_d.in values
extern index_rows a2;            // seq_d.in rows: a2(r, z) = position in densarray
extern std::int32_t ndens;       // complete density rows
extern value_list temparray;     // seq_t.in values
extern index_rows b2;            // seq_t.in rows: b2(r, z) = position in temparray
extern std::int32_t ntemp;       // complete temperature rows

// The first-call set-up: population check (at most 200), then load and echo
// both tables.
void load_tables(const std::int32_t& ipopsize);

}  // namespace timing_driver::detail
