// Units: the table of connected units and their buffers, the default file
// rule, open and close, fbuff, the normal end, the ending after a failed
// check's record (the normal end unless the caller chose a status) and the
// fatal path (an input/output failure, or a setting the program cannot run
// with).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "io_internal.h"

namespace records {
namespace detail {
namespace {

// Units 0, 5 and 6 hold the first three slots for the life of the process.
constexpr int max_units = 32;
unit_slot slots[max_units];
unit_slot* last_used = nullptr;  // the unit of the previous statement, looked up first
bool started = false;
bool in_fatal = false;
void (*standard_hook)() = nullptr;   // before_standard_write
int error_exit_status = 0;           // error_status: 0 is the normal end
const char* error_prefix = "";
constexpr std::size_t error_line_size = 1024;

void close_all_quietly();

void start() {
  if (started) return;
  started = true;
  const int numbers[3] = {0, 5, 6};
  for (int i = 0; i < 3; ++i) {
    unit_slot& u = slots[i];
    u.number = numbers[i];
    u.fd = numbers[i] == 6 ? 1 : numbers[i] == 5 ? 0 : 2;
    u.standard = true;
    std::strcpy(u.name, numbers[i] == 6 ? "standard output"
                        : numbers[i] == 5 ? "standard input" : "standard error");
  }
  // Records on standard output and standard error go into C's streams as
  // they are written, so that they keep their order with whatever else the
  // process prints there (printf, std::cout); stdio buffers them as usual.
  slots[0].stream = stderr;
  slots[2].stream = stdout;
  slots[0].deliver_each_record = slots[2].deliver_each_record = true;
  // A program that returns from main instead of ending through program_end
  // still gets its records delivered and its files cut.
  std::atexit(close_all_quietly);
}

unit_slot* find(int unit) {
  start();
  if (unit < 0) return nullptr;  // free slots hold -1
  if (last_used && last_used->number == unit) return last_used;
  for (unit_slot& u : slots)
    if (u.number == unit) return last_used = &u;
  return nullptr;
}

bool write_all(int fd, const char* p, std::size_t n, int* err) {
  while (n > 0) {
    const ssize_t k = ::write(fd, p, n);
    if (k < 0) {
      if (errno == EINTR) continue;
      *err = errno;
      return false;
    }
    p += k;
    n -= static_cast<std::size_t>(k);
  }
  return true;
}

// Pending output out; returns 0 or an errno value.
int flush_slot(unit_slot& u) {
  if (u.m != unit_slot::mode::writing || u.wlen == 0) return 0;
  int err = 0;
  bool ok;
  if (u.stream) {
    if (standard_hook) standard_hook();
    errno = 0;
    ok = std::fwrite(u.buf, 1, u.wlen, u.stream) == u.wlen;
    if (!ok) err = errno ? errno : EIO;
  } else {
    ok = write_all(u.fd, u.buf, u.wlen, &err);
  }
  u.wlen = 0;
  return ok ? 0 : err;
}

// Leaves reading: the file position goes back to the start of the next line
// not yet taken, so that a record written now follows the last line read.
void leave_reading(unit_slot& u) {
  if (u.skip_pending) {
    int err = 0;
    for (;;) {
      if (u.rpos == u.rend && !refill(u, &err)) break;
      if (u.buf[u.rpos++] == '\n') break;
    }
    u.skip_pending = false;
  }
  if (u.rend > u.rpos) ::lseek(u.fd, -static_cast<off_t>(u.rend - u.rpos), SEEK_CUR);
  u.rpos = u.rend = 0;
  u.eof = false;
}

// Delivers, cuts a written file after its last record, and frees the slot
// (standard units stay connected). Returns 0 or an errno value.
int close_slot(unit_slot& u) {
  int err = flush_slot(u);
  if (u.standard) {
    if (u.m == unit_slot::mode::reading) leave_reading(u);
    u.m = unit_slot::mode::idle;
    return err;
  }
  if (err == 0 && u.wrote && u.regular) {
    const off_t end = ::lseek(u.fd, 0, SEEK_CUR);
    if (end < 0 || ::ftruncate(u.fd, end) != 0) err = errno;
  }
  if (::close(u.fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (last_used == &u) last_used = nullptr;
  u.number = -1;
  u.fd = -1;
  u.m = unit_slot::mode::idle;
  u.wrote = u.eof = u.skip_pending = false;
  u.wlen = u.rpos = u.rend = 0;
  u.name[0] = '\0';
  return err;
}

void close_all_quietly() {
  for (unit_slot& u : slots)
    if (u.number >= 0) close_slot(u);
  std::fflush(nullptr);
}

// Connects unit to the named file; returns 0 or an errno (or layer) number.
int connect(int unit, const char* name, std::size_t len, unit_slot** out) {
  if (unit < 0) return iostat_bad_unit;
  if (len >= name_size) return ENAMETOOLONG;
  if (std::memchr(name, '\0', len)) return ENOENT;
  unit_slot* u = nullptr;
  for (int i = 3; i < max_units && !u; ++i)
    if (slots[i].number < 0) u = &slots[i];
  if (!u) return iostat_too_many_units;
  std::memcpy(u->name, name, len);
  u->name[len] = '\0';
  // Readable and writable when allowed; an existing file is not truncated
  // here: writing starts at its beginning and close cuts it after the last
  // record written.
  int fd = ::open(u->name, O_RDWR | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY))
    fd = ::open(u->name, O_WRONLY | O_CLOEXEC);
  if (fd < 0 && (errno == EACCES || errno == EROFS || errno == ETXTBSY))
    fd = ::open(u->name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    u->name[0] = '\0';
    return err;
  }
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    ::close(fd);
    u->name[0] = '\0';
    return EISDIR;
  }
  u->number = unit;
  u->fd = fd;
  u->standard = false;
  u->regular = S_ISREG(st.st_mode);
  u->deliver_each_record = false;
  u->m = unit_slot::mode::idle;
  *out = last_used = u;
  return 0;
}

int default_connect(int unit, unit_slot** out) {
  char name[32];
  const int len = std::snprintf(name, sizeof name, "fort.%d", unit);
  return connect(unit, name, static_cast<std::size_t>(len), out);
}

const char* statement_name(statement st) {
  switch (st) {
    case statement::open: return "open";
    case statement::read: return "read";
    case statement::write: return "write";
    case statement::close: return "close";
  }
  return "?";
}

std::string_view trimmed(std::string_view file) {
  std::size_t len = file.size();
  while (len > 0 && file[len - 1] == ' ') --len;
  return file.substr(0, len);
}

int open_unit(int unit, std::string_view name, const where& loc) {
  if (unit_slot* u = find(unit)) {
    if (const int err = close_slot(*u)) fatal(err, statement::close, unit, loc);
  }
  unit_slot* u = nullptr;
  const int err = connect(unit, name.data(), name.size(), &u);
  if (err == 0) u->last = loc;
  return err;
}

}  // namespace

const char* error_text(int err) {
  switch (err) {
    case iostat_end: return "end of file";
    case iostat_bad_value: return "value in free-form input is not of its target's kind";
    case iostat_bad_layout: return "layout text not understood";
    case iostat_item_mismatch: return "item does not suit its layout field";
    case iostat_too_many_units: return "too many units connected at once";
    case iostat_field_overflow: return "record longer than its text field";
    case iostat_bad_unit: return "unit number is negative";
    default: return std::strerror(err);
  }
}

void fatal(int err, statement st, int unit, const where& loc, const char* file) {
  // Once only: a failure while closing down is not reported again.
  if (!in_fatal) {
    in_fatal = true;
    char target[name_size + 64];
    if (!file && unit >= 0) {
      for (const unit_slot& s : slots)
        if (s.number == unit && s.name[0]) file = s.name;
    }
    if (unit == internal_unit)
      std::snprintf(target, sizeof target, "a text field");
    else if (file)
      std::snprintf(target, sizeof target, "unit %d, file %s", unit, file);
    else
      std::snprintf(target, sizeof target, "unit %d", unit);
    // Records already written stay written; the failing unit's own pending
    // bytes may fail again, which is ignored here.
    close_all_quietly();
    if (standard_hook) standard_hook();
    std::fprintf(stderr, "fatal I/O error %d (%s): %s on %s, in %s at %s:%u\n", err,
                 error_text(err), statement_name(st), target, loc.function_name(),
                 loc.file_name(), static_cast<unsigned>(loc.line()));
    std::fflush(stderr);
  }
  std::exit(1);
}

void fatal_message(std::string_view message) {
  if (!in_fatal) {
    in_fatal = true;
    close_all_quietly();
    if (standard_hook) standard_hook();
    std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
  }
  std::exit(1);
}

unit_slot& output_unit(int unit, const where& loc) {
  unit_slot* u = find(unit);
  if (!u) {
    if (const int err = default_connect(unit, &u)) {
      char name[32];
      std::snprintf(name, sizeof name, "fort.%d", unit);
      fatal(err, statement::write, unit, loc, name);
    }
  }
  if (u->m != unit_slot::mode::writing) {
    if (u->m == unit_slot::mode::reading) leave_reading(*u);
    u->m = unit_slot::mode::writing;
    u->wlen = 0;
  }
  u->wrote = true;
  u->last = loc;
  return *u;
}

unit_slot* input_unit(int unit, const where& loc, int* err) {
  unit_slot* u = find(unit);
  if (!u) {
    if ((*err = default_connect(unit, &u)) != 0) return nullptr;
  }
  if (u->m != unit_slot::mode::reading) {
    if ((*err = flush_slot(*u)) != 0) return nullptr;
    u->m = unit_slot::mode::reading;
    u->rpos = u->rend = 0;
    u->eof = false;
    u->skip_pending = false;
  }
  u->last = loc;
  return u;
}

void deliver(unit_slot& u, const where& loc) {
  if (const int err = flush_slot(u)) fatal(err, statement::write, u.number, loc);
}

bool refill(unit_slot& u, int* err) {
  if (u.eof) return false;
  for (;;) {
    const ssize_t k = ::read(u.fd, u.buf, buffer_size);
    if (k > 0) {
      u.rpos = 0;
      u.rend = static_cast<std::size_t>(k);
      return true;
    }
    if (k == 0) {
      u.eof = true;
      return false;
    }
    if (errno != EINTR) {
      *err = errno;
      return false;
    }
  }
}

}  // namespace detail

using namespace detail;

void open(int unit, std::string_view file, where loc) {
  const std::string_view name = trimmed(file);
  if (const int err = open_unit(unit, name, loc)) {
    char shown[name_size];
    const std::size_t n = std::min(name.size(), name_size - 1);
    std::memcpy(shown, name.data(), n);
    shown[n] = '\0';
    fatal(err, statement::open, unit, loc, shown);
  }
}

void open(int unit, std::string_view file, std::int32_t& ios, where loc) {
  ios = open_unit(unit, trimmed(file), loc);
}

void close(int unit) {
  if (unit_slot* u = find(unit)) {
    char name[name_size];
    std::memcpy(name, u->name, name_size);
    const where loc = u->last;
    if (const int err = close_slot(*u)) fatal(err, statement::close, unit, loc, name);
  }
}

// C's and C++'s standard streams, after the units' records went into them.
// stdout goes first and alone: a failed flush drops the pending bytes, so a
// flush through std::cout before it would swallow the failure. Its error flag
// also holds a failure of an earlier flush that stdio did on its own.
// A diagnostic names the last record written there, or this flush when only
// printf and the like wrote there.
static void flush_streams(where here = where::current()) {
  const where& at = slots[2].last.line() != 0 ? slots[2].last : here;
  errno = 0;
  if (std::fflush(stdout) != 0) fatal(errno ? errno : EIO, statement::write, 6, at);
  if (std::ferror(stdout)) fatal(EIO, statement::write, 6, at);
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

void fbuff() {
  start();
  for (unit_slot& u : slots)
    if (u.number >= 0) {
      if (const int err = flush_slot(u)) fatal(err, statement::write, u.number, u.last);
    }
  flush_streams();
}

void program_end() {
  start();
  for (unit_slot& u : slots)
    if (u.number >= 0) close(u.number);
  flush_streams();
  std::exit(0);
}

void end_with(int unit, std::initializer_list<item> items, where loc) {
  write_free(unit, items, loc);
  end_after_error(items);
}

void error_status(int status, const char* prefix) {
  error_exit_status = status;
  error_prefix = prefix ? prefix : "";
}

void end_after_error(std::initializer_list<item> record) {
  if (error_exit_status == 0) program_end();
  start();
  // Rendered before the units close: the items may point into anything.
  char line[error_line_size];
  const std::size_t n =
      one_line(std::span<const item>(record.begin(), record.size()), line, sizeof line);
  std::string_view text(line, n);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  for (unit_slot& u : slots)
    if (u.number >= 0) close(u.number);
  flush_streams();
  if (standard_hook) standard_hook();
  std::fprintf(stderr, "%s%.*s\n", error_prefix, static_cast<int>(text.size()), text.data());
  std::fflush(stderr);
  std::exit(error_exit_status);
}

void end_fatal(std::string_view message) {
  detail::start();
  detail::fatal_message(message);
}

void before_standard_write(void (*hook)()) { standard_hook = hook; }

}  // namespace records
