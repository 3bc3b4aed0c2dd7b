// plasma._read_journal and plasma._settings_from_environment: the layer's own
// journal reader and PLASMA_* reader, so that the package holds no second
// copy of either rule.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "communicate/settings.h"
#include "journal.h"

namespace py = pybind11;

// Declared where the module is made (plasma_module.cpp).
void bind_journal(py::module_& m);

namespace {

// The whole file; OSError (with errno) when it cannot be read.
std::vector<char> read_all(const std::string& path) {
  // Starts at -1 so that fail can tell whether there is a descriptor to close: a failed open
  // leaves nothing to release.
  int fd = -1;
  // Takes the error number by value, so the close inside it cannot change what is reported.
  // OSError built from (errno, text, path) picks its own subclass in Python: ENOENT, for example,
  // arrives as FileNotFoundError. It always throws, so the code after a call to it relies on
  // success.
  const auto fail = [&](int error) {
    if (fd >= 0) ::close(fd);
    PyErr_SetObject(PyExc_OSError, py::make_tuple(error, std::strerror(error), path).ptr());
    throw py::error_already_set();
  };
  fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) fail(errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail(errno);
  // Opening a directory read-only succeeds, so it is turned away here with EISDIR; other things
  // that are not regular files, such as a pipe, give EINVAL.
  if (!S_ISREG(st.st_mode)) fail(S_ISDIR(st.st_mode) ? EISDIR : EINVAL);
  std::vector<char> bytes;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    if (got < 0) {
      // A signal that arrives before any byte was read is no failure; the read is simply tried
      // again.
      if (errno == EINTR) continue;
      fail(errno);
    }
    if (got == 0) break;
    // Only the first `got` bytes are new: a read may fill less than the buffer, and the rest is
    // left over from earlier rounds.
    bytes.insert(bytes.end(), buffer.begin(), buffer.begin() + got);
  }
  ::close(fd);
  return bytes;
}

// These names are what Python callers compare against, so a new kind needs its own case here;
// otherwise it would fall through to the last return and pass for a whole journal.
const char* kind_name(communicate::journal::scan_outcome::kind how) {
  using kind = communicate::journal::scan_outcome::kind;
  switch (how) {
    case kind::journal: return "journal";
    case kind::empty: return "empty";
    case kind::cut_short: return "cut_short";
    case kind::not_journal: return "not_journal";
    case kind::damaged: return "damaged";
    case kind::torn: return "torn";
  }
  return "journal";
}

// With no base object given, array_t copies the values, so the array stays valid after the entry
// behind the span is gone.
py::array_t<double> reals(std::span<const double> values) {
  return py::array_t<double>(static_cast<py::ssize_t>(values.size()), values.data());
}

// The reverse of progress_from in plasma_module.cpp: the words must stay the same in both, so that
// a setting read here can be handed to the farm.
const char* progress_name(communicate::progress_mode mode) {
  switch (mode) {
    case communicate::progress_mode::automatic: return "auto";
    case communicate::progress_mode::lines: return "lines";
    case communicate::progress_mode::off: return "off";
  }
  return "off";
}

}  // namespace

void bind_journal(py::module_& m) {
  m.def(
      "_read_journal",
      [](const std::string& path) {
        // Only an unreadable file raises. A damaged journal or one that is no journal still
        // returns normally, with its state under "kind" and "why".
        const std::vector<char> bytes = read_all(path);
        py::list records;
        const auto outcome = communicate::journal::scan(
            bytes, [&](const communicate::journal::entry& e) {
              // Program and host go out as bytes because a journal may hold any bytes there, and
              // making a str would fail on invalid UTF-8.
              records.append(py::make_tuple(
                  e.generation, e.job, e.when_ms,
                  py::bytes(e.program.data(), e.program.size()),
                  py::bytes(e.host.data(), e.host.size()), reals(e.params), reals(e.result)));
            });
        py::dict found;
        found["kind"] = kind_name(outcome.how);
        found["good_end"] = outcome.good_end;
        found["size"] = bytes.size();
        found["why"] = outcome.why;
        found["dropped"] = outcome.dropped;
        return py::make_tuple(records, found);
      },
      py::arg("path"),
      "The whole records of the journal at path, in file order, as tuples (generation, job, "
      "when_ms, program, host, params, result), up to its first bad spot; and what the reader "
      "found (kind: journal, empty, cut_short, torn, not_journal or damaged; torn: the `dropped` "
      "records after the last sync mark, never synced, are left out).");

  m.def(
      "_settings_from_environment",
      [] {
        const auto reading = communicate::settings_from_environment();
        py::dict s;
        // Both arms are wrapped in py::object because the conditional operator needs one common
        // type.
        s["journal"] = reading.settings.journal.empty() ? py::object(py::none())
                                                        : py::object(py::str(reading.settings.journal));
        s["progress"] = progress_name(reading.settings.progress);
        s["job_timeout"] = reading.settings.job_timeout ? py::object(py::float_(*reading.settings.job_timeout))
                                                        : py::object(py::none());
        s["end_with_master"] = reading.settings.end_with_master;
        s["replace_lost"] = reading.settings.replace_lost;
        s["error_status"] = reading.settings.error_status;
        s["backups"] = reading.settings.backups;
        // A refused value is returned, not raised, so the caller has to look at this entry before
        // using the settings.
        s["refusal"] = reading.refusal ? py::object(py::str(*reading.refusal)) : py::object(py::none());
        return s;
      },
      "The master's settings from this process's PLASMA_* variables, read as the specified "
      "programs read them; refusal is the line that refuses a value, or None.");
}
