// The master's settings beyond the system's own built-in values: the
// evaluation journal, the progress display, the job time limit, what becomes
// of the workers when the master ends early, the replacement of lost
// members, and how an error ending is reported to a batch system.
//
// One value holds them all. The specified programs (timing_driver, subfort,
// a master of one's own that calls x_sp_c / x_cque_c) take it from the
// PLASMA_* environment variables through settings_from_environment(), read
// once; the master object (farm.h) and the Python module are given one and
// read no environment at all.
//
// Every default is "as the system is without these settings": with every
// PLASMA_* variable unset, nothing that the programs write, send or spawn
// changes.
#pragma once

#include <optional>
#include <string>

namespace communicate {

enum class progress_mode {
  automatic,   // a status line when standard error is a terminal, else nothing
  lines,       // timestamped lines, for a log
  off,         // nothing
};

struct master_settings {
  // PLASMA_JOURNAL: the journal's path; empty for none.
  std::string journal;
  // PLASMA_PROGRESS: auto | lines | off. The environment's default is
  // automatic; a value built in code defaults to off.
  progress_mode progress = progress_mode::off;
  // PLASMA_JOB_TIMEOUT: seconds one member may hold one job; none when empty.
  std::optional<double> job_timeout;
  // PLASMA_END_WITH_MASTER=1: the members are ended when the master ends
  // without having sent their stop notices.
  bool end_with_master = false;
  // PLASMA_REPLACE_LOST=1: a member lost in one generation is spawned again
  // before the next.
  bool replace_lost = false;
  // PLASMA_ERROR_STATUS=1: an ending after an error record exits with a
  // status other than 0 and repeats the record on standard error.
  bool error_status = false;
  // PLASMA_BACKUPS=1: once a generation (or a stream) has no job left to
  // send and members are idle, a job that runs late (past its member's
  // time, learnt from its answers) is sent to an idle member too when the
  // copy would end first; the first answer is taken, the other dropped.
  bool backups = false;
};

// What reading the environment gave: the settings, or the one line that
// refuses a value (written as it stands on standard error by the specified
// programs, which then exit with status 1 before anything is spawned).
struct settings_reading {
  master_settings settings;
  std::optional<std::string> refusal;
};

// Reads the PLASMA_* variables of this process. One rule for all of them:
// an unset or empty variable means the default; any other value is taken
// exactly as it stands, blanks included (so " 600" and "600 " are refused
// as time limits, and a journal path keeps its blanks).
settings_reading settings_from_environment();

}  // namespace communicate
