// The evaluation journal (PLASMA_JOURNAL): every result the job queue takes
// in is written down before the queue goes on, and a job whose exact reals
// are already written down for the same program is answered from there
// instead of being sent. docs/journal.md gives the file format.
//
// Internal to the master's library and to the listing program
// plasma_journal; worker programs and masters never call it: the master's
// library opens the journal itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

namespace communicate::journal {

// The file's first 16 bytes.
inline constexpr std::string_view file_header = "PLASMA-JOURNAL1\n";
// The first 4 bytes of every record.
inline constexpr std::string_view record_mark = "JREC";

// One record as read back.
struct entry {
  std::int32_t generation = 0;     // the x_cque_c call of its run, 1 for the first
  std::int32_t job = 0;            // its job number in that call
  std::int64_t when_ms = 0;        // written at, milliseconds since 1970-01-01 UTC
  std::string_view program;        // the worker program (the group's name, trimmed)
  std::string_view host;           // the host of the member that computed it
  std::span<const double> params;  // the job's reals
  std::span<const double> result;  // the result's reals
};

// What reading a file found.
struct scan_outcome {
  enum class kind {
    journal,      // a journal, whole
    empty,        // no byte at all: taken as a new journal
    cut_short,    // a journal whose last record was cut short: valid up to good_end
    not_journal,  // does not begin with file_header
    damaged,      // a record that is not whole and is not the file's last
  };
  kind how = kind::journal;
  std::size_t good_end = 0;   // bytes of header and whole records
  std::size_t records = 0;    // whole records
  std::string why;            // damaged, not_journal: what is wrong, for a person
};

// Reads a whole file's bytes; calls each for every whole record, in order,
// up to the first fault (nothing for a file that is not a journal).
scan_outcome scan(std::span<const char> bytes, const std::function<void(const entry&)>& each);

// The specified programs: opens, checks and locks the journal at `path`
// (master_settings::journal, PLASMA_JOURNAL) and adds it to the job queue
// as a listener and a source of answers; nothing for an empty path. Once per
// process: later calls do nothing. A file that cannot be used ends the
// program (records::end_fatal) before anything is sent.
void open_for_queue(const std::string& path);

}  // namespace communicate::journal
