// Whole runs against a private PVM daemon whose spawns start the test worker
// (test_kelp.cpp, built as "kelp"): fitness = zone-1 density, figure number =
// sum of p * x(p) over the job's 20 reals. Standard output, fort.10 and fort.1
// are compared line by line with the text the tables and the worker imply;
// the elapsed time by pattern.
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "support.h"

namespace driver_test {
namespace {

using row = std::array<int, 10>;

struct table {
  std::vector<double> values;
  std::vector<row> rows;
};

struct candidate {
  double t, d;  // row indices as the candidate list holds them
};

struct result {
  double fitness, fig;
};

// ---- Tables -----------------------------------------------------------------

// Temperatures 11..20; row 1 takes them from the top down.
const table temps = {{11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}}};
const std::string temps_text = "10\n11 12 13 14 15\n16 17 18 19 20\n10 9 8 7 6 5 4 3 2 1\n";
const std::vector<std::string> temps_echo = {
    " temparray=   11.0000000000000        12.0000000000000     ",
    "   13.0000000000000        14.0000000000000        15.0000000000000     ",
    "   16.0000000000000        17.0000000000000        18.0000000000000     ",
    "   19.0000000000000        20.0000000000000     ",
    " ntemp=           1"};

// Densities 1..60 shuffled (7k mod 61), then 70 at position 61. Row r < 49
// takes positions r..r+9, so candidate r's fitness is value r and the best is
// row 26 (60). Row 49 points outside the list (no candidate uses it); row 50
// reaches the 70. The text varies the layout: a row over two lines, a line
// of 12 values, commas, blank lines.
table make_densities() {
  table t;
  for (int k = 1; k <= 60; ++k) t.values.push_back((7 * k) % 61);
  t.values.push_back(70);
  for (int r = 1; r <= 48; ++r) {
    row x;
    for (int z = 0; z < 10; ++z) x[z] = r + z;
    t.rows.push_back(x);
  }
  t.rows.push_back({500, 1, 1, 1, 1, 1, 1, 1, 1, 1});
  t.rows.push_back({61, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  return t;
}
const table densities = make_densities();

std::string densities_text() {
  std::string s = "61\n";
  for (std::size_t k = 0; k < densities.values.size(); ++k)
    s += fmt("%g%s", densities.values[k], k % 10 == 9 ? "\n" : " ");
  s += "\n";
  for (std::size_t r = 0; r < densities.rows.size(); ++r) {
    const row& x = densities.rows[r];
    std::string sep = " ";
    if (r + 1 == 10) sep = ", ";
    for (int z = 0; z < 10; ++z) {
      s += std::to_string(x[z]);
      if (z == 9) break;
      s += (r + 1 == 3 && z == 5) ? "\n" : sep;
    }
    if (r + 1 == 7) s += " 99 98";  // a line of 12: the last two are lost
    s += "\n";
    if (r + 1 == 20) s += "\n   \n";
  }
  return s;
}

// Free-form echo of a value list of whole numbers 1..99, as the record layer
// lays it out: two values after the label, then three per line.
std::vector<std::string> whole_number_echo(const std::string& label,
                                           const std::vector<double>& values) {
  std::vector<std::string> lines;
  std::string line = " " + label;
  for (std::size_t k = 0; k < values.size(); ++k) {
    const int v = static_cast<int>(values[k]);
    const std::string digits = std::to_string(v);
    std::string text = digits + "." + std::string(15 - digits.size(), '0');
    const std::string item = std::string(1 + 18 - text.size(), ' ') + text + "     ";
    if (line.size() + item.size() > 80) {
      lines.push_back(line);
      line.clear();
    }
    line += item;
  }
  lines.push_back(line);
  return lines;
}

// ---- What the worker answers and what the master reports ---------------------

double value_at(const table& t, int r, int z) {
  const int pos = t.rows[r - 1][z - 1];
  return pos <= static_cast<int>(t.values.size()) ? t.values[pos - 1] : 0.0;
}

result evaluate(const candidate& c, const table& dens) {
  const int mt = static_cast<int>(c.t), md = static_cast<int>(c.d);
  double x[21];
  for (int z = 1; z <= 10; ++z) {
    x[2 * z - 1] = value_at(temps, mt, z);
    x[2 * z] = value_at(dens, md, z);
  }
  result r{x[2], 0.0};
  for (int p = 1; p <= 20; ++p) r.fig += p * x[p];
  return r;
}

std::vector<candidate> default_candidates() {
  std::vector<candidate> c;
  for (int j = 1; j <= 48; ++j) c.push_back({1.0, double(j)});
  return c;
}

struct best_fit {
  double fitmax = -1.0, te = 0.0, na = 0.0, fig = 0.0;
};

struct report {
  std::vector<std::string> out, fort10;
};

const std::string hyphens = " -------------------------------------------";

std::string best_line(const char* text, const best_fit& b) {
  return fmt("%s%7.2f  %7.2f  %12.3f  %14.7E", text, b.te, b.na, b.fig, b.fitmax);
}

// One generation's report on both destinations; best carries over.
void add_generation(report& rep, int gen, bool last, const std::vector<candidate>& cands,
                    const table& dens, best_fit& best) {
  for (auto* lines : {&rep.out, &rep.fort10}) {
    lines->push_back(" ");
    lines->push_back(" TempIndx DensIndx Fig.Num. Fitness");
    lines->push_back(hyphens);
    lines->push_back(fmt(" gen=%12d", gen));
  }
  for (std::size_t k = 0; k < cands.size(); ++k) {
    const candidate& c = cands[k];
    const result r = evaluate(c, dens);
    if (!(best.fitmax >= r.fitness)) best = {r.fitness, c.t, c.d, r.fig};
    rep.out.push_back(fmt("%3zu  %7.2f  %7.2f  %12.3f%14.7E", k + 1, c.t, c.d, r.fig, r.fitness));
    rep.fort10.push_back(fmt("%3zu  %3d  %3d  %12.3f%14.7E", k + 1, int(c.t), int(c.d), r.fig,
                             r.fitness));
  }
  for (auto* lines : {&rep.out, &rep.fort10}) lines->push_back(best_line("BEST FIT SO FAR:", best));
  if (last) {
    for (auto* lines : {&rep.fort10, &rep.out}) {
      lines->push_back(" ");
      lines->push_back(hyphens);
      lines->push_back(best_line("MAXFITNESS:", best));
    }
  }
}

std::vector<std::string> kill_notices() {
  std::vector<std::string> lines;
  for (int i = 0; i < 48; ++i) lines.push_back(fmt(" Kill notice from proc =%12d  has been sent!", i));
  return lines;
}

const std::string elapsed = "~ elaps time=[ 0-9]{5}[0-9]\\.[0-9]{3} secs";

std::string padded_host() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  std::string h = name;
  h.resize(30, ' ');
  return h;
}

// Unit 1 of the master: the spawning lines, one per spawn on this one host.
std::vector<std::string> spawn_lines() {
  const std::string host = padded_host();
  std::vector<std::string> lines = {
      fmt(" mycomp=%s len=%12zu", host.c_str(), host.find_last_not_of(' ') + 1),
      fmt(" nhost=%12d  host(%12d )=%s", 1, 1, host.c_str()),
      fmt(" I am host(%12d )=%s", 1, host.c_str())};
  for (int i = 0; i < 48; ++i) lines.push_back(" prmhost(1)= " + host);
  return lines;
}

template <class... V>
std::vector<std::string> join(const V&... parts) {
  std::vector<std::string> all;
  (all.insert(all.end(), parts.begin(), parts.end()), ...);
  return all;
}

// ---- The runs ---------------------------------------------------------------

class WholeRun : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ASSERT_TRUE(pvm_.up(TEST_WORKER_DIR)); }
  static void TearDownTestSuite() { pvm_.down(); }

  void SetUp() override {
    ASSERT_TRUE(pvm_.running());
    dir_ = fresh_dir("run");
  }
  void TearDown() override { fs::remove_all(dir_); }

  outcome run_here(const std::string& program, const std::vector<std::string>& args,
                   const std::string& seq_d, const std::string& seq_t,
                   const std::vector<std::string>& extra_env = {}) {
    write_file(dir_ / "seq_d.in", seq_d);
    write_file(dir_ / "seq_t.in", seq_t);
    std::vector<std::string> env = pvm_.env();
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    return run(program, args, dir_, env, 180);
  }

  void expect_files(const outcome& o, const std::vector<std::string>& out,
                    const std::vector<std::string>& fort10, const std::vector<std::string>& fort1) {
    ASSERT_FALSE(o.timed_out);
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(compare_lines(lines_of(o.out), out), "") << "standard output";
    EXPECT_EQ(compare_lines(lines_of(read_file(dir_ / "fort.10")), fort10), "") << "fort.10";
    EXPECT_EQ(compare_lines(lines_of(read_file(dir_ / "fort.1")), fort1), "") << "fort.1";
  }

  static private_pvm pvm_;
  fs::path dir_;
};

private_pvm WholeRun::pvm_;

const std::vector<std::string> dens_echo = join(
    whole_number_echo("densarray=", densities.values), std::vector<std::string>{" ndens=          50"});

TEST_F(WholeRun, DefaultRunReportsEveryCandidateAndTheBest) {
  const outcome o = run_here(TIMING_DRIVER, {}, densities_text(), temps_text);
  report rep;
  best_fit best;
  add_generation(rep, 0, true, default_candidates(), densities, best);
  ASSERT_EQ(best.na, 26.0);  // the tables' own check: the best is in the middle
  expect_files(o, join(std::vector<std::string>{" plsmzns=          10"}, dens_echo, temps_echo,
                       kill_notices(), rep.out, std::vector<std::string>{elapsed}),
               rep.fort10, join(spawn_lines(), std::vector<std::string>{elapsed}));
}

TEST_F(WholeRun, ResultsAnsweredInReverseOrderLandInTheirSlots) {
  const outcome o = run_here(TIMING_DRIVER, {}, densities_text(), temps_text,
                             {"DRIVER_TEST_WORKER=reverse", "PVM_EXPORT=DRIVER_TEST_WORKER"});
  report rep;
  best_fit best;
  add_generation(rep, 0, true, default_candidates(), densities, best);
  expect_files(o, join(std::vector<std::string>{" plsmzns=          10"}, dens_echo, temps_echo,
                       kill_notices(), rep.out, std::vector<std::string>{elapsed}),
               rep.fort10, join(spawn_lines(), std::vector<std::string>{elapsed}));
}

// Candidates 7 and 30 share the highest fitness; candidate 12's zone-1
// density sits at a position past the value list's 4 values, which reads 0.0.
TEST_F(WholeRun, TiesKeepTheFirstCandidate) {
  table dens{{1.5, 9.5, 9.5, 2.5}, {}};
  std::string text = "4\n1.5, 9.5\n9.5 2.5\n";
  for (int r = 1; r <= 48; ++r) {
    const int first = r == 7 ? 2 : r == 30 ? 3 : r == 12 ? 150 : 1 + r % 2 * 3;
    dens.rows.push_back({first, 1, 4, 1, 4, 1, 4, 1, 4, r % 4 + 1});
    text += fmt("%d 1 4 1 4 1 4 1 4 %d\n", first, r % 4 + 1);
  }
  const outcome o = run_here(TIMING_DRIVER, {}, text, temps_text);
  report rep;
  best_fit best;
  add_generation(rep, 0, true, default_candidates(), dens, best);
  ASSERT_EQ(best.na, 7.0);
  expect_files(o,
               join(std::vector<std::string>{" plsmzns=          10",
                                             " densarray=   1.50000000000000        9.50000000000000     ",
                                             "   9.50000000000000        2.50000000000000     ",
                                             " ndens=          48"},
                    temps_echo, kill_notices(), rep.out, std::vector<std::string>{elapsed}),
               rep.fort10, join(spawn_lines(), std::vector<std::string>{elapsed}));
}

// Fitnesses of -1.0 and below never replace the initial best of -1.0.
TEST_F(WholeRun, NoFitnessAboveMinusOneLeavesTheInitialBest) {
  table dens{{-1.0, -3.5}, {}};
  std::string text = "2\n-1.0 -3.5\n";
  for (int r = 1; r <= 48; ++r) {
    dens.rows.push_back({r % 2 + 1, 1, 2, 1, 2, 1, 2, 1, 2, 1});
    text += fmt("%d 1 2 1 2 1 2 1 2 1\n", r % 2 + 1);
  }
  const outcome o = run_here(TIMING_DRIVER, {}, text, temps_text);
  report rep;
  best_fit best;
  add_generation(rep, 0, true, default_candidates(), dens, best);
  const std::string best_out = "BEST FIT SO FAR:   0.00     0.00         0.000  -1.0000000E+00";
  const std::string max_out = "MAXFITNESS:   0.00     0.00         0.000  -1.0000000E+00";
  ASSERT_EQ(best_line("BEST FIT SO FAR:", best), best_out);
  ASSERT_EQ(best_line("MAXFITNESS:", best), max_out);
  expect_files(o,
               join(std::vector<std::string>{" plsmzns=          10",
                                             " densarray=  -1.00000000000000       -3.50000000000000     ",
                                             " ndens=          48"},
                    temps_echo, kill_notices(), rep.out, std::vector<std::string>{elapsed}),
               rep.fort10, join(spawn_lines(), std::vector<std::string>{elapsed}));
}

// A fractional index picks the row of its integer part: 2.7 is row 2, shown
// as 2.70 on standard output and as 2 in fort.10.
TEST_F(WholeRun, FractionalIndexUsesItsIntegerPart) {
  const outcome o = run_here(SUBFORT_PROBE, {"1", "48", "1", "1:3=1,2.7"}, densities_text(),
                             temps_text);
  std::vector<candidate> cands = default_candidates();
  cands[2] = {1.0, 2.7};
  report rep;
  best_fit best;
  add_generation(rep, 0, true, cands, densities, best);
  EXPECT_EQ(rep.out[4 + 2], fmt("  3     1.00     2.70  %12.3f%14.7E", evaluate({1, 2}, densities).fig,
                                 evaluate({1, 2}, densities).fitness));
  EXPECT_EQ(rep.fort10[4 + 2].substr(0, 13), "  3    1    2");
  expect_files(o, join(dens_echo, temps_echo, kill_notices(), rep.out), rep.fort10, spawn_lines());
}

// Two generations: "gen=" 0 and 1, the stop notices only in the second call,
// the final maximum only after it. In the second generation candidate 10 ties
// the best (row 26) and stays behind it; candidate 20 (row 50) beats it.
TEST_F(WholeRun, BestFitCarriesAcrossGenerations) {
  const outcome o = run_here(SUBFORT_PROBE, {"2", "48", "2", "2:10=1,26", "2:20=1,50"},
                             densities_text(), temps_text);
  std::vector<candidate> second = default_candidates();
  second[9] = {1, 26};
  second[19] = {1, 50};
  report first_rep, second_rep;
  best_fit best;
  add_generation(first_rep, 0, false, default_candidates(), densities, best);
  ASSERT_EQ(best.na, 26.0);
  add_generation(second_rep, 1, true, second, densities, best);
  ASSERT_EQ(best.na, 50.0);
  expect_files(o, join(dens_echo, temps_echo, first_rep.out, kill_notices(), second_rep.out),
               join(first_rep.fort10, second_rep.fort10), spawn_lines());
}

// The workers take no jobs after their stop notices; a further call ends the
// program instead of waiting for them forever.
TEST_F(WholeRun, CallAfterTheStopNoticesEndsTheProgram) {
  const outcome o = run_here(SUBFORT_PROBE, {"1", "48", "2"}, densities_text(), temps_text);
  report rep;
  best_fit best;
  add_generation(rep, 0, true, default_candidates(), densities, best);
  expect_files(o,
               join(dens_echo, temps_echo, kill_notices(), rep.out,
                    std::vector<std::string>{
                        " Error(Stop): subq called after the workers were stopped"}),
               rep.fort10, spawn_lines());
}

// Runs that end in a later call leave their workers waiting for jobs; this
// suite's own daemon ends them when it stops.
class LaterCall : public WholeRun {};

// Only the first call holds the population to 200. A later call is bound by
// the parameter list's 500 vectors: 500 goes on to the index checks (the
// tables have 50 density rows), 501 is refused before them.
TEST_F(LaterCall, IsBoundOnlyByTheParameterList) {
  struct row {
    const char* sizes;
    std::vector<std::string> record;
  };
  const std::vector<row> rows = {
      {"48,500",
       {" ERROR(STOP):densindexs(          51 )=   51.0000000000000       > ndens=",
        "          50"}},
      {"48,501", {" Error(Stop): population size         501 over plistin's 500 vectors"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.sizes);
    const outcome o = run_here(SUBFORT_PROBE, {"3", r.sizes, "2"}, densities_text(), temps_text);
    report rep;
    best_fit best;
    add_generation(rep, 0, false, default_candidates(), densities, best);
    expect_files(o, join(dens_echo, temps_echo, rep.out, r.record), rep.fort10, spawn_lines());
  }
}

// Standard output that takes nothing: the first flush finds it, which is an
// input/output failure and never the normal end. That flush comes after the
// host lines, before the first spawn, so no worker is left behind.
TEST_F(WholeRun, FullStandardOutputIsFatal) {
  const outcome o = run_here("/bin/sh", {"-c", "exec \"$0\" >/dev/full", TIMING_DRIVER},
                             densities_text(), temps_text);
  ASSERT_FALSE(o.timed_out);
  EXPECT_EQ(o.status, 1);
  EXPECT_TRUE(o.err.starts_with("fatal I/O error 28 (No space left on device): write on unit 6, "
                                "file standard output, in "))
      << o.err;
  EXPECT_FALSE(fs::exists(dir_ / "fort.10"));
  const std::vector<std::string> spawning = spawn_lines();
  EXPECT_EQ(compare_lines(lines_of(read_file(dir_ / "fort.1")),
                          {spawning.begin(), spawning.begin() + 2}),
            "");
}

}  // namespace
}  // namespace driver_test
