// What the progress display shows, as text: the status line for a terminal
// of a given width and the lines for a log, from one generation's counts and
// the time. Nothing here reads a clock, the terminal, the environment or PVM,
// and nothing is written: the display (progress.cpp) gathers the counts,
// asks for the text and writes it. So every layout can be checked as a table
// of cases, without a daemon or a terminal.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace communicate::progress_view {

// The job queue's clock (queue_clock in queue_events.h).
using duration = std::chrono::steady_clock::duration;

// One generation as the display knows it: the queue's counts after its
// latest event, and what the display adds to them.
struct counts {
  std::int32_t generation = 0;    // the report's gen= number: 0 for the first
  std::int32_t generations = 0;   // the driver's maxgen: "of n" while generation < n
  std::int32_t jobs = 0;          // results expected
  std::int32_t results = 0;       // results in, jobs answered without being sent included
  std::int32_t computed = 0;      // results that came from the workers
  std::int32_t busy = 0;          // members holding a job
  std::int32_t members = 0;       // members of the group
  std::int32_t live = 0;          // members alive
  std::int32_t hosts = 0;         // hosts of the members alive, 0 when not known
  std::int32_t resent = 0;        // jobs sent again in this generation
  std::int32_t lost = 0;          // members lost in this generation
  // The master object (farm.h), whose searches submit vectors as answers
  // come: what the farm has done since it started, over all its batches
  // and streams. With `farm` set, the status line and the line a minute
  // show these instead of one generation's results, and the ended line
  // adds them.
  bool farm = false;
  std::int64_t evaluations = 0;    // answers handed back, answered ones included
  double rate = 0;                 // answers from the workers a second while there was work; 0: not known
  std::optional<double> best;      // the largest first real of any answer so far
};

// Time left for the generation: the results still to come at the rate of
// those computed so far; none before three have come from the workers, or
// once every result is in.
std::optional<duration> time_left(const counts& c, duration elapsed);

// h:mm:ss, or m:ss under an hour; a negative time is 0:00.
std::string clock_text(duration d);

// The status line for a terminal `width` columns wide, `elapsed` after the
// generation began (for a farm: evaluations done, in flight, the rate and
// the best so far, then as for a generation without the time left): the
// text alone (the display draws it after a carriage return and follows it
// with an erase to the end of the line). Never longer
// than width - 1, so that it never wraps: the fields worth least go first,
// then what is still too long is cut. No trailing blank.
std::string status_line(const counts& c, int width, duration elapsed);

// The lines for a log, each stamped with the local time `when` and ended by
// a line feed.
std::string begun_line(const counts& c, const std::tm& when);
std::string count_line(const counts& c, duration elapsed, const std::tm& when);
std::string ended_line(const counts& c, duration elapsed, const std::tm& when);
// job: the job the member held, 0 for none.
std::string lost_line(const counts& c, std::int32_t member, std::int32_t tid, std::int32_t job,
                      const std::tm& when);
std::string resent_line(std::int32_t job, std::int32_t member, std::int32_t tid,
                        const std::tm& when);

}  // namespace communicate::progress_view
