// Wall-clock stopwatch: starttime() takes a reading, stoptime() takes another
// and writes the elapsed seconds to unit 1 and to standard output.
#pragma once

#include <cstdint>

#include "records/fixed.h"

namespace stopwatch {

using records::fixed_text;
using values_list = records::indexed<std::int32_t, 1, 8>;

// One clock reading: CCYYMMDD, hhmmss.sss, +hhmm, and the eight values
// (year, month, day, minutes west of UTC, hour, minute, second, millisecond).
struct reading {
  fixed_text<8> date;
  fixed_text<10> time;
  fixed_text<5> zone;
  values_list values;
};

// Readings of starttime (…1) and stoptime (…2); all zero at process start.
extern fixed_text<8> date1, date2;
extern fixed_text<10> time1, time2;
extern fixed_text<5> zone1, zone2;
extern values_list values1, values2;

void starttime();
void stoptime();

// The clock that supplies readings; the local clock unless a test replaces
// it. Passing nullptr restores the local clock.
using clock_fn = reading (*)();
void set_clock(clock_fn clock);
reading local_clock();

}  // namespace stopwatch
