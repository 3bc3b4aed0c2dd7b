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
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

#include "communicate/queue_events.h"

namespace communicate::journal {

// The file's first 16 bytes.
inline constexpr std::string_view file_header = "PLASMA-JOURNAL1\n";
// The first 4 bytes of every record.
inline constexpr std::string_view record_mark = "JREC";
// The first 4 bytes of a sync mark: written once everything before it is on
// disk, with the host and process id of the master that wrote it.
inline constexpr std::string_view sync_mark = "JSYN";

// The most reals a record holds in its vector, and in its result: the writer
// refuses longer ones, and the reader takes no longer ones as whole.
inline constexpr std::uint32_t max_reals = 10000;

// Nothing when vectors of k reals, and results of r reals (0: not known
// yet), fit in a journal record; else the message that refuses them, naming
// the limit. The master object asks before a batch goes out.
std::optional<std::string> lengths_refused(std::size_t k, std::size_t r);

// One record as read back.
struct entry {
  std::int32_t generation = 0;     // the x_cque_c call of its run, 1 for the first
                                   // (listed as the report counts: 0 for the first)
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
    cut_short,    // valid up to good_end, then a tail in which no whole record
                  // begins (a crash before the file's end reached the disk):
                  // the tail is dropped. good_end 0: the header itself is cut
                  // short, the rest of the file zero bytes
    not_journal,  // does not begin with file_header
    damaged,      // bytes that are no whole record, with a whole record after them
                  // and a sync mark after them (or no sync mark before them)
    torn,         // valid up to good_end, a sync mark among what is valid, then
                  // bytes that are no whole record, and no sync mark anywhere
                  // after them: what a machine that stopped before the last
                  // generation reached the disk leaves. Whatever follows good_end
                  // (`dropped` whole records among it) was never synced: dropped
  };
  kind how = kind::journal;
  std::size_t good_end = 0;   // bytes of header and whole records
  std::size_t records = 0;    // whole records
  std::size_t dropped = 0;    // torn: whole records after good_end
  std::string why;            // damaged, not_journal: what is wrong, for a person
  // The last sync mark before good_end: who wrote it (pid 0: none).
  std::string holder_host;
  std::int32_t holder_pid = 0;
};

// Reads a whole file's bytes; calls each for every whole record, in order,
// up to the first bad spot (nothing for a file that is not a journal). An
// entry's spans last for the call only. Duplicated or reordered whole
// records are whole records: the reader takes no order from generation or
// job numbers. The work is linear in the file's size, bad spots included.
scan_outcome scan(std::span<const char> bytes, const std::function<void(const entry&)>& each);

// What salvage found besides whole records.
struct salvage_outcome {
  std::size_t records = 0;        // whole records
  std::size_t skipped_spans = 0;  // stretches of bytes between them that are no whole record
  std::size_t skipped_bytes = 0;  // their bytes
};

// Every whole record of a file that begins with file_header, damaged or
// not, in file order (sync marks are passed over, neither records nor skipped), with its bytes as they stand in the file (head
// included); what lies between them is skipped. Nothing for a file that
// does not begin with the header. The work is linear in the file's size.
salvage_outcome salvage(std::span<const char> bytes,
                        const std::function<void(const entry&, std::span<const char>)>& each);

// The specified programs: opens, checks and locks the journal at `path`
// (master_settings::journal, PLASMA_JOURNAL) and adds it to the job queue
// as a listener and a source of answers; nothing for an empty path. Called
// once, by start_specified_master (master_start.h). A file that cannot be used ends the
// program (records::end_fatal) before anything is sent; so does a record
// that cannot be written later (x_cque_c catches refused).
void open_for_queue(const std::string& path);

// A journal that cannot be used (its message is the line the specified
// programs print): refused when opened, or a record that cannot be written
// or synced later, thrown out of the queue's events.
struct refused : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The master object: the journal at `path`, opened, checked and locked, to
// take part in its own queue (as a listener and a source of answers);
// closed, and its lock released, when destroyed. Throws refused.
std::unique_ptr<queue_observer> open_for_farm(const std::string& path);

}  // namespace communicate::journal
