// settings_from_environment: one rule for every PLASMA_* variable (unset or
// empty is the default, anything else is taken exactly as it stands), as a
// table of environments and what they give.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "communicate/settings.h"

namespace {

using communicate::master_settings;
using communicate::progress_mode;

// Every variable a row sets must be listed here, because this list is what the fixture clears; one
// left out would carry its value over into the next case, or bring in a value from the shell that
// started the tests.
const char* const variables[] = {"PLASMA_JOURNAL",         "PLASMA_PROGRESS",
                                 "PLASMA_JOB_TIMEOUT",     "PLASMA_END_WITH_MASTER",
                                 "PLASMA_REPLACE_LOST",    "PLASMA_ERROR_STATUS",
                                 "PLASMA_BACKUPS"};

// Rows fill this by position, so the order of the members is part of the table: a new field
// belongs at the end, with a default, or the values in existing rows shift to the wrong member.
struct settings_case {
  const char* name;
  std::vector<std::pair<const char*, const char*>> env;
  // What the reading gives: a refusal, or these fields (others default).
  std::optional<std::string> refusal;
  // From here on the defaults are what a reading with nothing set must give, so a row spells out
  // fields only as far as the last one it changes.
  std::string journal = "";
  progress_mode progress = progress_mode::automatic;
  // Empty stands for no time limit, which differs from a limit of 0: the table has "0" refused.
  std::optional<double> job_timeout = std::nullopt;
  bool end_with_master = false, replace_lost = false, error_status = false, backups = false;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of
// settings_case. Failures then show the row's name instead of its raw bytes.
void PrintTo(const settings_case& c, std::ostream* os) { *os << c.name; }

// A row gives its name, the variables to set, then either the refusal text or nullopt and the
// expected fields. Refusals of the time limit put the value in quotes, the others do not. The time
// limit rows include spellings that strtod would accept, such as a leading blank, a plus sign,
// hexadecimal, inf and nan, so a reading that relied on strtod alone would fail them. 1e999 is
// there because it exceeds the range of a double, while 1.5e2 must give 150.
const std::vector<settings_case> cases = {
    {"all_unset", {}, std::nullopt},
    {"all_empty",
     {{"PLASMA_JOURNAL", ""}, {"PLASMA_PROGRESS", ""}, {"PLASMA_JOB_TIMEOUT", ""},
      {"PLASMA_END_WITH_MASTER", ""}, {"PLASMA_REPLACE_LOST", ""}, {"PLASMA_ERROR_STATUS", ""},
      {"PLASMA_BACKUPS", ""}},
     std::nullopt},
    {"journal_kept_with_its_blanks", {{"PLASMA_JOURNAL", " my search.j "}}, std::nullopt,
     " my search.j "},
    {"progress_lines", {{"PLASMA_PROGRESS", "lines"}}, std::nullopt, "", progress_mode::lines},
    {"progress_off", {{"PLASMA_PROGRESS", "off"}}, std::nullopt, "", progress_mode::off},
    {"progress_auto", {{"PLASMA_PROGRESS", "auto"}}, std::nullopt, "", progress_mode::automatic},
    {"progress_capitals", {{"PLASMA_PROGRESS", "LINES"}},
     "PLASMA_PROGRESS=LINES: not one of auto, lines, off"},
    {"progress_trailing_blank", {{"PLASMA_PROGRESS", "lines "}},
     "PLASMA_PROGRESS=lines : not one of auto, lines, off"},
    {"timeout_600", {{"PLASMA_JOB_TIMEOUT", "600"}}, std::nullopt, "", progress_mode::automatic,
     600.0},
    {"timeout_fraction", {{"PLASMA_JOB_TIMEOUT", "0.25"}}, std::nullopt, "",
     progress_mode::automatic, 0.25},
    {"timeout_leading_blank", {{"PLASMA_JOB_TIMEOUT", " 600"}},
     "PLASMA_JOB_TIMEOUT=\" 600\": the job time limit must be a positive number of seconds"},
    {"timeout_leading_tab", {{"PLASMA_JOB_TIMEOUT", "\t600"}},
     "PLASMA_JOB_TIMEOUT=\"\t600\": the job time limit must be a positive number of seconds"},
    {"timeout_trailing_blank", {{"PLASMA_JOB_TIMEOUT", "600 "}},
     "PLASMA_JOB_TIMEOUT=\"600 \": the job time limit must be a positive number of seconds"},
    {"timeout_zero", {{"PLASMA_JOB_TIMEOUT", "0"}},
     "PLASMA_JOB_TIMEOUT=\"0\": the job time limit must be a positive number of seconds"},
    {"timeout_infinite", {{"PLASMA_JOB_TIMEOUT", "inf"}},
     "PLASMA_JOB_TIMEOUT=\"inf\": the job time limit must be a positive number of seconds"},
    {"timeout_nan", {{"PLASMA_JOB_TIMEOUT", "nan"}},
     "PLASMA_JOB_TIMEOUT=\"nan\": the job time limit must be a positive number of seconds"},
    {"timeout_overflow", {{"PLASMA_JOB_TIMEOUT", "1e999"}},
     "PLASMA_JOB_TIMEOUT=\"1e999\": the job time limit must be a positive number of seconds"},
    {"timeout_exponent", {{"PLASMA_JOB_TIMEOUT", "1.5e2"}}, std::nullopt, "",
     progress_mode::automatic, 150.0},
    {"timeout_point_first", {{"PLASMA_JOB_TIMEOUT", ".5"}}, std::nullopt, "",
     progress_mode::automatic, 0.5},
    {"timeout_hexadecimal", {{"PLASMA_JOB_TIMEOUT", "0x10"}},
     "PLASMA_JOB_TIMEOUT=\"0x10\": the job time limit must be a positive number of seconds"},
    {"timeout_hexadecimal_float", {{"PLASMA_JOB_TIMEOUT", "0x1p4"}},
     "PLASMA_JOB_TIMEOUT=\"0x1p4\": the job time limit must be a positive number of seconds"},
    {"timeout_signed", {{"PLASMA_JOB_TIMEOUT", "+600"}},
     "PLASMA_JOB_TIMEOUT=\"+600\": the job time limit must be a positive number of seconds"},
    {"timeout_point_alone", {{"PLASMA_JOB_TIMEOUT", "."}},
     "PLASMA_JOB_TIMEOUT=\".\": the job time limit must be a positive number of seconds"},
    {"timeout_bare_exponent", {{"PLASMA_JOB_TIMEOUT", "5e"}},
     "PLASMA_JOB_TIMEOUT=\"5e\": the job time limit must be a positive number of seconds"},
    {"switches_on",
     {{"PLASMA_END_WITH_MASTER", "1"}, {"PLASMA_REPLACE_LOST", "1"}, {"PLASMA_ERROR_STATUS", "1"},
      {"PLASMA_BACKUPS", "1"}},
     std::nullopt, "", progress_mode::automatic, std::nullopt, true, true, true, true},
    {"switches_off",
     {{"PLASMA_END_WITH_MASTER", "0"}, {"PLASMA_REPLACE_LOST", "0"}, {"PLASMA_ERROR_STATUS", "0"},
      {"PLASMA_BACKUPS", "0"}},
     std::nullopt},
    {"end_with_master_yes", {{"PLASMA_END_WITH_MASTER", "yes"}},
     "PLASMA_END_WITH_MASTER=yes: not one of 0, 1"},
    {"replace_lost_blank", {{"PLASMA_REPLACE_LOST", " 1"}},
     "PLASMA_REPLACE_LOST= 1: not one of 0, 1"},
    {"error_status_2", {{"PLASMA_ERROR_STATUS", "2"}}, "PLASMA_ERROR_STATUS=2: not one of 0, 1"},
    {"backups_on_word", {{"PLASMA_BACKUPS", "on"}}, "PLASMA_BACKUPS=on: not one of 0, 1"},
    // Refusals come in one order: the progress display, the time limit, the
    // three switches.
    {"first_refusal_named",
     {{"PLASMA_ERROR_STATUS", "x"}, {"PLASMA_JOB_TIMEOUT", "x"}, {"PLASMA_PROGRESS", "x"}},
     "PLASMA_PROGRESS=x: not one of auto, lines, off"},
};

class SettingsFromEnvironment : public ::testing::TestWithParam<settings_case> {
 protected:
  void SetUp() override {
    // The environment belongs to the whole process, so what it held at the start must go before a
    // row sets its own variables.
    for (const char* v : variables) unsetenv(v);
  }
  void TearDown() override {
    // Cleared again afterwards, so that tests outside this fixture do not see the last row's
    // values.
    for (const char* v : variables) unsetenv(v);
  }
};

TEST_P(SettingsFromEnvironment, FollowsTheOneRule) {
  const settings_case& c = GetParam();
  // An empty value still creates the variable, which makes all_empty a different case from
  // all_unset although both expect the defaults. The 1 lets setenv replace an existing value.
  for (const auto& [name, value] : c.env) setenv(name, value, 1);
  const communicate::settings_reading r = communicate::settings_from_environment();
  // Compares presence as well as text: an unexpected refusal fails here and so does a missing one.
  EXPECT_EQ(r.refusal, c.refusal);
  // A refused row states no expected fields, so there is nothing further to compare.
  if (c.refusal) return;
  const master_settings& s = r.settings;
  EXPECT_EQ(s.journal, c.journal);
  EXPECT_EQ(s.progress, c.progress);
  // Exact comparison is enough, since the limits in the table (600, 0.25, 150 and 0.5) are all
  // represented exactly in a double. An absent limit equals only another absent one.
  EXPECT_EQ(s.job_timeout, c.job_timeout);
  EXPECT_EQ(s.end_with_master, c.end_with_master);
  EXPECT_EQ(s.replace_lost, c.replace_lost);
  EXPECT_EQ(s.error_status, c.error_status);
  EXPECT_EQ(s.backups, c.backups);
}

// The row's name becomes the end of the test's name, as in
// Table/SettingsFromEnvironment.FollowsTheOneRule/timeout_600. Names must therefore be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, SettingsFromEnvironment, ::testing::ValuesIn(cases),
                         [](const auto& test) { return std::string(test.param.name); });

// A value built in code shows nothing: progress off, every switch off.
TEST(MasterSettings, DefaultInCodeIsQuiet) {
  // Built without reading the environment. The progress mode is where the two ways differ: off
  // here, automatic from a reading with nothing set.
  const master_settings s;
  EXPECT_EQ(s.progress, progress_mode::off);
  EXPECT_TRUE(s.journal.empty());
  // Tests whether a limit is present, not whether its value is zero.
  EXPECT_FALSE(s.job_timeout);
  EXPECT_FALSE(s.end_with_master || s.replace_lost || s.error_status || s.backups);
}

}  // namespace
