// The wall-clock stopwatch.
#include "stopwatch/stopwatch.h"

#include <time.h>

#include <cstdio>

#include "records/records.h"

namespace stopwatch {

// Only values1 and values2 enter the elapsed time; the date, time and zone texts are kept
// alongside them and never read here.
fixed_text<8> date1, date2;
fixed_text<10> time1, time2;
fixed_text<5> zone1, zone2;
values_list values1, values2;

namespace {

clock_fn current_clock = nullptr;

// The clock is looked up at each reading, so a set_clock call between starttime and stoptime
// changes the second reading only.
reading take() { return current_clock ? current_clock() : local_clock(); }

// A reading's position within its month in seconds: the whole seconds in
// 32-bit integer arithmetic, the milliseconds times 0.001 held as a 32-bit
// real (0.0010000000474974513), the sum as a 64-bit real.
double month_seconds(const values_list& v) {
  // Day 2 at 01:01:01 gives 172800 + 3600 + 60 + 1 = 176461; day 31 at 23:59:59 gives 2764799,
  // well within 32 bits.
  const std::int32_t whole = v(3) * 86400 + v(5) * 3600 + v(6) * 60 + v(7);
  constexpr float milli = 0.001f;
  return static_cast<double>(whole) + static_cast<double>(v(8)) * static_cast<double>(milli);
}

template <int N>
void put(fixed_text<N>& field, const char* s) {
  field = fixed_text<N>::from(s);
}

}  // namespace

void set_clock(clock_fn clock) { current_clock = clock; }

reading local_clock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm t{};
  localtime_r(&ts.tv_sec, &t);
  // Division truncates, so the result stays within 0 to 999 and fits the three digits of the time
  // text.
  const int ms = static_cast<int>(ts.tv_nsec / 1000000);
  const long east = t.tm_gmtoff / 60;  // minutes east of UTC
  // The sign is printed separately, so hours and minutes come from the magnitude: -210 minutes
  // becomes -0330, while values(4) holds 210.
  const long a = east < 0 ? -east : east;
  char buf[32];
  reading r{};
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", (t.tm_year + 1900) % 10000, t.tm_mon + 1,
                t.tm_mday);
  put(r.date, buf);
  std::snprintf(buf, sizeof buf, "%02d%02d%02d.%03d", t.tm_hour, t.tm_min, t.tm_sec, ms);
  put(r.time, buf);
  std::snprintf(buf, sizeof buf, "%c%02ld%02ld", east < 0 ? '-' : '+', a / 60 % 100, a % 60);
  put(r.zone, buf);
  r.values(1) = t.tm_year + 1900;
  r.values(2) = t.tm_mon + 1;
  r.values(3) = t.tm_mday;
  r.values(4) = static_cast<std::int32_t>(-east);  // minutes west of UTC
  r.values(5) = t.tm_hour;
  r.values(6) = t.tm_min;
  r.values(7) = t.tm_sec;
  r.values(8) = ms;
  return r;
}

void starttime() {
  const reading r = take();
  date1 = r.date;
  time1 = r.time;
  zone1 = r.zone;
  values1 = r.values;
}

void stoptime() {
  const reading r = take();
  date2 = r.date;
  time2 = r.time;
  zone2 = r.zone;
  values2 = r.values;
  // Without an earlier starttime, values1 is all zero and the result is the second reading's full
  // position in its month.
  const double earliersecs = month_seconds(values1);
  const double rlatersecs = month_seconds(values2);
  const double timelasped = rlatersecs - earliersecs;
  // The widths match the texts: 11 characters for the label, 5 for the unit.
  static constexpr char layout[] = "(1x,a11,f10.3,a5)";
  records::write_fixed(1, layout, {"elaps time=", timelasped, " secs"});
  records::write_fixed(6, layout, {"elaps time=", timelasped, " secs"});
}

}  // namespace stopwatch
