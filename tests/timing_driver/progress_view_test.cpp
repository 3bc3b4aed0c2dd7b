// The progress display's texts, without a daemon or a terminal: the status
// line at terminal widths from a narrow pane to a wide screen, the estimate
// of the time left, and the lines for a log.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>

#include "progress_view.h"

namespace {

using namespace communicate::progress_view;
using std::chrono::seconds;

// The second of three generations of 48 jobs, 31 results in, one member
// lost and its job sent again, 42 s after it began.
counts busy_generation() {
  counts c;
  c.generation = 1;
  c.generations = 3;
  c.jobs = 48;
  c.results = 31;
  c.computed = 31;
  c.busy = 17;
  c.members = 48;
  c.live = 47;
  c.hosts = 3;
  c.resent = 1;
  c.lost = 1;
  return c;
}

struct width_case {
  int width;
  const char* line;
};

// Fields go, least worth first (hosts, time left, busy, deaths, alive,
// elapsed); the generation and the results stay and are cut.
TEST(ProgressView, StatusLineFitsEveryWidthByDroppingFieldsThenCutting) {
  const std::string full =
      "generation 1/3  results 31/48  busy 17  alive 47/48 on 3 hosts  resent 1  lost 1  0:42  "
      "~0:23 left";
  const width_case cases[] = {
      {200, full.c_str()},
      {99, full.c_str()},   // 98 columns and the one left free
      {98, "generation 1/3  results 31/48  busy 17  alive 47/48  resent 1  lost 1  0:42  ~0:23 left"},
      {80, "generation 1/3  results 31/48  busy 17  alive 47/48  resent 1  lost 1  0:42"},
      {60, "generation 1/3  results 31/48  alive 47/48  0:42"},
      {40, "generation 1/3  results 31/48  0:42"},
      {30, "generation 1/3  results 31/48"},
      {29, "generation 1/3  results 31/4"},
      {20, "generation 1/3  res"},
      {16, "generation 1/3"},   // the separator cut off with what followed it
      {15, "generation 1/3"},
      {14, "generation 1/"},
      {10, "generatio"},
      {1, ""},
      {0, ""},
  };
  for (const width_case& w : cases) {
    SCOPED_TRACE(w.width);
    const std::string line = status_line(busy_generation(), w.width, seconds(42));
    EXPECT_EQ(line, w.line);
    EXPECT_LT(static_cast<int>(line.size()), std::max(w.width, 1));
  }
}

// What the status line says in other states of a run.
TEST(ProgressView, StatusLineStates) {
  counts start;   // the first generation, just begun
  start.generation = 0;
  start.generations = 1;
  start.jobs = 48;
  start.busy = 48;
  start.members = 48;
  start.live = 48;
  counts few = busy_generation();   // too few results for an estimate, hosts not known
  few.results = 2;
  few.computed = 2;
  few.hosts = 0;
  counts past = busy_generation();  // a driver that calls past its maxgen
  past.generation = 3;
  counts answered = busy_generation();   // every result answered from a journal
  answered.results = 48;
  answered.computed = 0;
  answered.busy = 0;
  answered.hosts = 1;
  const struct {
    const char* name;
    counts c;
    std::chrono::seconds elapsed;
    const char* line;
  } cases[] = {
      {"begun", start, seconds(0),
       "generation 0/1  results 0/48  busy 48  alive 48/48  resent 0  lost 0  0:00"},
      {"few results", few, seconds(5),
       "generation 1/3  results 2/48  busy 17  alive 47/48  resent 1  lost 1  0:05"},
      {"past maxgen", past, seconds(3725),
       "generation 3  results 31/48  busy 17  alive 47/48 on 3 hosts  resent 1  lost 1  1:02:05  "
       "~34:02 left"},
      {"all answered", answered, seconds(1),
       "generation 1/3  results 48/48  busy 0  alive 47/48 on 1 host  resent 1  lost 1  0:01"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(status_line(k.c, 200, k.elapsed), k.line);
  }
}

// The estimate counts only results computed by the workers in the rate:
// jobs answered from a journal took no time.
TEST(ProgressView, TimeLeftAtTheWorkersRate) {
  counts c = busy_generation();
  c.results = 30;
  c.computed = 10;   // 20 answered
  EXPECT_EQ(time_left(c, seconds(100)), std::optional<duration>(seconds(180)));
  c.computed = 2;
  EXPECT_EQ(time_left(c, seconds(100)), std::nullopt) << "two results are too few";
  c.computed = 3;
  EXPECT_TRUE(time_left(c, seconds(100)).has_value());
  c.results = c.jobs;
  EXPECT_EQ(time_left(c, seconds(100)), std::nullopt) << "every result in";
}

TEST(ProgressView, ClockText) {
  EXPECT_EQ(clock_text(seconds(0)), "0:00");
  EXPECT_EQ(clock_text(seconds(59)), "0:59");
  EXPECT_EQ(clock_text(std::chrono::milliseconds(61999)), "1:01");
  EXPECT_EQ(clock_text(seconds(3599)), "59:59");
  EXPECT_EQ(clock_text(seconds(3600)), "1:00:00");
  EXPECT_EQ(clock_text(seconds(100 * 3600 + 61)), "100:01:01");
  EXPECT_EQ(clock_text(seconds(-5)), "0:00");
}

// The lines for a log, generations numbered as the report's gen=.
TEST(ProgressView, LinesForALog) {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 17;
  when.tm_hour = 7;
  when.tm_min = 44;
  when.tm_sec = 24;
  const std::string at = "2026-12-17 07:44:24 progress: ";

  counts begun;
  begun.generation = 0;
  begun.generations = 1;
  begun.jobs = 48;
  begun.busy = 48;
  begun.members = 48;
  begun.live = 48;
  begun.hosts = 1;
  EXPECT_EQ(begun_line(begun, when),
            at + "generation 0 of 1 begun: 48 jobs, 48 of 48 members alive on 1 host\n");

  counts resumed = begun;   // a journal answered 40 jobs; members on 3 hosts
  resumed.generation = 4;
  resumed.generations = 5;
  resumed.results = 40;
  resumed.busy = 8;
  resumed.hosts = 3;
  EXPECT_EQ(begun_line(resumed, when),
            at + "generation 4 of 5 begun: 48 jobs (40 answered without being sent), 48 of 48 "
                 "members alive on 3 hosts\n");

  counts midway = busy_generation();
  midway.generation = 0;
  midway.generations = 1;
  midway.results = 40;
  midway.computed = 40;
  midway.busy = 8;
  midway.hosts = 1;
  EXPECT_EQ(count_line(midway, seconds(61), when),
            at + "generation 0 of 1: 40 of 48 results in, 8 busy, 47 of 48 alive on 1 host, 1 sent "
                 "again, 1 lost, 1:01 elapsed, about 0:12 left\n");

  counts ended = midway;
  ended.results = 48;
  ended.busy = 0;
  EXPECT_EQ(ended_line(ended, seconds(74), when),
            at + "generation 0 of 1 ended: 48 results in 1:14, 1 sent again, 1 member lost\n");
  ended.lost = 2;
  ended.generation = 7;   // past maxgen: no total
  EXPECT_EQ(ended_line(ended, seconds(74), when),
            at + "generation 7 ended: 48 results in 1:14, 1 sent again, 2 members lost\n");

  EXPECT_EQ(lost_line(midway, 30, 0x40051, 31, when),
            at + "member 30 (task t40051) lost, holding job 31; 47 of 48 members alive\n");
  EXPECT_EQ(lost_line(midway, 2, 0x40003, 0, when),
            at + "member 2 (task t40003) lost; 47 of 48 members alive\n");
  EXPECT_EQ(resent_line(31, 8, 0x4003b, when), at + "job 31 sent again, to member 8 (task t4003b)\n");
}

// The master object's farm: evaluations over its life, in flight, the rate
// and the best so far in place of a generation's results; no time left (a
// stream has no end to estimate). The best and the rate go before the
// alive count on a narrow terminal; evaluations and in flight stay.
TEST(ProgressView, AFarmShowsEvaluationsInFlightRateAndBest) {
  counts c = busy_generation();
  c.farm = true;
  c.evaluations = 431;
  c.rate = 12.34;
  c.best = 0.98123456;
  const width_case widths[] = {
      {200, "evaluations 431  in flight 17  12.3/s  best 0.9812346  busy 17  alive 47/48 on 3 hosts  "
            "resent 1  lost 1  0:42"},
      {80, "evaluations 431  in flight 17  best 0.9812346  alive 47/48  0:42"},
      {40, "evaluations 431  in flight 17  0:42"},
      {20, "evaluations 431  in"},
  };
  for (const width_case& w : widths) {
    SCOPED_TRACE(w.width);
    EXPECT_EQ(status_line(c, w.width, seconds(42)), w.line);
  }
  counts early = c;   // no answer yet: neither a rate nor a best
  early.evaluations = 0;
  early.rate = 0;
  early.best.reset();
  early.results = 0;
  EXPECT_EQ(status_line(early, 200, seconds(1)),
            "evaluations 0  in flight 48  busy 17  alive 47/48 on 3 hosts  resent 1  lost 1  0:01");
  c.rate = 1234.5;
  c.best = -2.5e-12;
  EXPECT_NE(status_line(c, 200, seconds(42)).find("in flight 17  1234/s  best -2.5e-12  busy"),
            std::string::npos);

  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;
  when.tm_mday = 17;
  const std::string at = "2026-12-17 00:00:00 progress: ";
  c.rate = 12.34;
  c.best = 0.75;
  EXPECT_EQ(count_line(c, seconds(162), when),
            at + "431 evaluations done, 17 in flight, 12.3 a second, best 0.75 so far, 17 busy, 47 of "
                 "48 alive on 3 hosts, 1 sent again, 1 lost, 2:42 elapsed\n");
  EXPECT_EQ(count_line(early, seconds(1), when),
            at + "0 evaluations done, 48 in flight, 17 busy, 47 of 48 alive on 3 hosts, 1 sent again, "
                 "1 lost, 0:01 elapsed\n");
  c.results = c.jobs;
  EXPECT_EQ(ended_line(c, seconds(74), when),
            at + "generation 1 of 3 ended: 48 results in 1:14, 1 sent again, 1 member lost; 431 "
                 "evaluations done, best 0.75 so far\n");
}

}  // namespace
