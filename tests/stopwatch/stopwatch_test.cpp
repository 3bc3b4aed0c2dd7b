// The stopwatch with a clock that the test sets: the elapsed-time line on
// unit 1 (fort.1) and on standard output.
#include "stopwatch/stopwatch.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "records/records.h"
#include "support/files.h"
#include "support/scratch.h"

using test_support::read_file;
using stopwatch::reading;

namespace {

// Readings handed out in turn by the test clock.
reading queue[4];
int taken = 0;
reading next_reading() { return queue[taken++]; }

reading at(int day, int h, int m, int s, int ms) {
  reading r{};
  r.values.fill(0);
  r.values(1) = 2024;
  r.values(2) = 5;
  r.values(3) = day;
  r.values(5) = h;
  r.values(6) = m;
  r.values(7) = s;
  r.values(8) = ms;
  return r;
}

class Stopwatch : public test_support::in_scratch_dir {
 protected:
  // Every case starts from the state of a fresh process, whatever ran
  // before it in this one: no readings, and unit 1 not yet connected.
  void SetUp() override {
    in_scratch_dir::SetUp();
    taken = 0;
    stopwatch::date1 = stopwatch::date2 = {};
    stopwatch::time1 = stopwatch::time2 = {};
    stopwatch::zone1 = stopwatch::zone2 = {};
    stopwatch::values1.fill(0);
    stopwatch::values2.fill(0);
    stopwatch::set_clock(next_reading);
  }
  void TearDown() override {
    stopwatch::set_clock(nullptr);
    records::close(1);  // so that the next case's fort.1 is in its own folder
    in_scratch_dir::TearDown();
  }
  // Runs stoptime with standard output sent to a file; returns what it
  // printed there.
  std::string stop() {
    std::fflush(stdout);
    const int saved = dup(1);
    const int fd = ::open("stdout.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(fd, 1);
    ::close(fd);
    stopwatch::stoptime();
    records::fbuff();
    dup2(saved, 1);
    ::close(saved);
    return read_file("stdout.txt");
  }
  std::string unit1() {
    records::close(1);
    return read_file("fort.1");
  }
};

// One starttime and one stoptime: the line on standard output and on unit 1.
TEST_F(Stopwatch, ElapsedTimeLine) {
  struct row {
    const char* name;
    reading start, stop;
    const char* line;
  };
  const row rows[] = {
      {"same day", at(14, 10, 0, 0, 250), at(14, 10, 0, 2, 750), " elaps time=     2.500 secs\n"},
      {"across midnight", at(14, 23, 59, 59, 500), at(15, 0, 0, 0, 500),
       " elaps time=     1.000 secs\n"},
      // -2678398 seconds by the formula: the field overflows.
      {"across the end of a month", at(31, 23, 59, 59, 0), at(1, 0, 0, 1, 0),
       " elaps time=********** secs\n"},
      // The clock went forward an hour in between, and the result with it.
      {"clock change", at(31, 1, 59, 59, 0), at(31, 3, 0, 1, 0), " elaps time=  3602.000 secs\n"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    taken = 0;
    queue[0] = r.start;
    queue[1] = r.stop;
    stopwatch::starttime();
    EXPECT_EQ(stop(), r.line);
    EXPECT_EQ(unit1(), r.line);
    std::remove("fort.1");
  }
}

TEST_F(Stopwatch, WithoutStarttimeMeasuresFromTheStartOfTheMonth) {
  queue[0] = at(3, 1, 2, 3, 500);
  EXPECT_EQ(stop(), " elaps time=262923.500 secs\n");
  EXPECT_EQ(stopwatch::values1(3), 0);
}

TEST_F(Stopwatch, EveryStoptimeMeasuresFromTheSameStart) {
  queue[0] = at(14, 10, 0, 0, 0);
  queue[1] = at(14, 10, 0, 1, 0);
  queue[2] = at(14, 10, 0, 12, 345);
  stopwatch::starttime();
  EXPECT_EQ(stop(), " elaps time=     1.000 secs\n");
  EXPECT_EQ(stop(), " elaps time=    12.345 secs\n");
  EXPECT_EQ(unit1(), " elaps time=     1.000 secs\n elaps time=    12.345 secs\n");
  EXPECT_EQ(stopwatch::values2(7), 12);
  EXPECT_EQ(stopwatch::values1(7), 0);
}

TEST_F(Stopwatch, ReadingsAreKept) {
  queue[0] = at(14, 10, 0, 0, 250);
  queue[0].date = records::fixed_text<8>::from("20240514");
  queue[0].time = records::fixed_text<10>::from("100000.250");
  queue[0].zone = records::fixed_text<5>::from("+0200");
  stopwatch::starttime();
  EXPECT_EQ(std::string(stopwatch::date1.view()), "20240514");
  EXPECT_EQ(std::string(stopwatch::time1.view()), "100000.250");
  EXPECT_EQ(std::string(stopwatch::zone1.view()), "+0200");
  EXPECT_EQ(stopwatch::values1(8), 250);
}

TEST(LocalClock, FieldsAgree) {
  setenv("TZ", "XST5", 1);  // five hours west of UTC, no daylight saving
  tzset();
  const time_t before = time(nullptr);
  const reading r = stopwatch::local_clock();
  tm t{};
  localtime_r(&before, &t);
  EXPECT_EQ(r.values(1), t.tm_year + 1900);
  EXPECT_EQ(r.values(4), 300);
  EXPECT_EQ(std::string(r.zone.view()), "-0500");
  EXPECT_GE(r.values(8), 0);
  EXPECT_LE(r.values(8), 999);
  char date[16], time_text[16];
  std::snprintf(date, sizeof date, "%04d%02d%02d", r.values(1), r.values(2), r.values(3));
  std::snprintf(time_text, sizeof time_text, "%02d%02d%02d.%03d", r.values(5), r.values(6),
                r.values(7), r.values(8));
  EXPECT_EQ(std::string(r.date.view()), date);
  EXPECT_EQ(std::string(r.time.view()), time_text);

  setenv("TZ", "YST-5:30", 1);  // east of UTC
  tzset();
  const reading e = stopwatch::local_clock();
  EXPECT_EQ(e.values(4), -330);
  EXPECT_EQ(std::string(e.zone.view()), "+0530");
  setenv("TZ", "UTC0", 1);
  tzset();
  EXPECT_EQ(std::string(stopwatch::local_clock().zone.view()), "+0000");
}

}  // namespace
