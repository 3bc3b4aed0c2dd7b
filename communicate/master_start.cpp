// The specified programs' settings (master_start.h).
#include "master_start.h"

#include "communicate/master.h"
#include "job_limit.h"
#include "journal.h"
#include "progress.h"
#include "records/records.h"

namespace communicate::detail {

const master_settings& environment_settings() {
  static const master_settings settings = [] {
    // Runs at the first call only, so later changes to the environment are not seen.
    settings_reading r = settings_from_environment();
    if (r.refusal) records::end_fatal(*r.refusal);
    if (r.settings.error_status) records::error_status(error_exit_status, "plasma error: ");
    return r.settings;
  }();
  return settings;
}

void start_specified_master() {
  static bool started = false;
  if (started) return;
  // Set before the steps below, so a call made while they run returns at once instead of repeating
  // them.
  started = true;
  // Comes first because a refused value must end the program before the display starts or the
  // journal is opened.
  const master_settings& s = environment_settings();
  progress::start(s.progress);
  journal::open_for_queue(s.journal);
  use_job_time_limit(s.job_timeout);
}

}  // namespace communicate::detail

namespace communicate {

void announce_generation(const std::int32_t& g, const std::int32_t& n) { progress::generation(g, n); }

}  // namespace communicate
