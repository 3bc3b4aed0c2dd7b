// The compiled half of the Python module plasma (plasma/__init__.py is the
// other): communicate::farm with NumPy arrays in and out, and the sequence
// tables (tables.cpp). The batch runs
// with the GIL released; the farm's interrupt check takes it back briefly to
// run Python's signal handlers, so that ^C ends the batch as
// KeyboardInterrupt.
//
// The stream (_submit, _next, _wake, _cancel, _interrupt) is driven by
// plasma.Farm's dispatcher thread, which calls _next with the GIL released
// and keeps the futures. Python's signal handlers run on the main thread
// only, so there the interrupt check reads one flag, which _interrupt sets:
// the next wait of _next then kills every member.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "communicate/farm.h"
#include "communicate/settings.h"

namespace py = pybind11;

// plasma.Tables and plasma.TablesError (tables.cpp).
void bind_tables(py::module_& m);
// The journal's reader and the PLASMA_* reader (journal.cpp).
void bind_journal(py::module_& m);

namespace {

// plasma.FarmError, set when the module is loaded.
PyObject* farm_error_type = nullptr;

[[noreturn]] void raise_farm_error(const std::string& message) {
  PyErr_SetString(farm_error_type, message.c_str());
  throw py::error_already_set();
}

communicate::progress_mode progress_from(const std::string& mode) {
  if (mode == "auto") return communicate::progress_mode::automatic;
  if (mode == "lines") return communicate::progress_mode::lines;
  if (mode == "off") return communicate::progress_mode::off;
  throw py::value_error("plasma.Farm: progress must be \"auto\", \"lines\" or \"off\", not \"" +
                        mode + "\"");
}

// A Python exception raised by a signal handler during a batch, kept while
// the GIL is released and raised again once the batch has been ended.
struct pending_exception {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  bool set() const { return type != nullptr; }
  void fetch() { PyErr_Fetch(&type, &value, &traceback); }
  [[noreturn]] void raise() {
    PyErr_Restore(std::exchange(type, nullptr), std::exchange(value, nullptr),
                  std::exchange(traceback, nullptr));
    throw py::error_already_set();
  }
};

communicate::pvm_choice pvm_from(const std::string& choice) {
  if (choice == "auto") return communicate::pvm_choice::automatic;
  if (choice == "running") return communicate::pvm_choice::running;
  if (choice == "private") return communicate::pvm_choice::private_daemon;
  throw py::value_error("plasma.Farm: pvm must be \"auto\", \"running\" or \"private\", not \"" +
                        choice + "\"");
}

// X as C-ordered float64 rows of k reals each, checked as `who` takes it.
struct checked_rows {
  py::array_t<double, py::array::c_style | py::array::forcecast> rows;
  py::ssize_t n = 0, k = 0;
  std::span<const double> reals() const {
    return {rows.data(), static_cast<std::size_t>(n * k)};
  }
};

checked_rows rows_of(const py::object& x, const std::string& who,
                     std::optional<std::int32_t> declared_k) {
  if (!py::isinstance<py::array>(x))
    throw py::type_error(who + ": X must be a numpy array of float64 of shape (n, k), not " +
                         std::string(py::str(py::type::of(x))));
  const auto array = py::reinterpret_borrow<py::array>(x);
  if (!array.dtype().is(py::dtype::of<double>()))
    throw py::type_error(who + ": X must hold float64, not " + std::string(py::str(array.dtype())));
  if (array.ndim() != 2)
    throw py::value_error(who + ": X must have the shape (n, k), not " +
                          std::string(py::str(py::tuple(py::cast(std::vector<py::ssize_t>(
                              array.shape(), array.shape() + array.ndim()))))));
  checked_rows r;
  r.n = array.shape(0);
  r.k = array.shape(1);
  if (r.k < 1 || r.k > std::numeric_limits<std::int32_t>::max())
    throw py::value_error(who + ": the vectors must have 1 to 2147483647 reals, not " +
                          std::to_string(r.k));
  if (declared_k && r.k != *declared_k)
    throw py::value_error(who + ": X has rows of " + std::to_string(r.k) +
                          " reals where the farm declares k=" + std::to_string(*declared_k) +
                          " (shape " + std::to_string(r.n) + ", " + std::to_string(r.k) +
                          "; a transposed array?)");
  // A C-ordered copy only when X is not one already.
  r.rows = py::array_t<double, py::array::c_style | py::array::forcecast>::ensure(array);
  return r;
}

class python_farm {
 public:
  python_farm(std::string program, std::int32_t workers, std::optional<std::string> journal,
              const std::string& progress, std::optional<double> job_timeout,
              const std::string& pvm, std::optional<std::int32_t> k, std::optional<std::int32_t> r,
              bool backups)
      : program_(std::move(program)), workers_(workers), k_(k), r_(r) {
    communicate::farm_options options;
    options.program = program_;
    options.workers = workers;
    options.pvm = pvm_from(pvm);
    options.k = k.value_or(0);
    options.r = r.value_or(0);
    options.settings.journal = journal.value_or("");
    options.settings.progress = progress_from(progress);
    options.settings.job_timeout = job_timeout;
    options.settings.backups = backups;
    options.interrupted = [this] { return signalled(); };
    try {
      py::gil_scoped_release released;
      farm_ = std::make_unique<communicate::farm>(std::move(options));
    } catch (const communicate::farm_error& error) {
      raise_farm_error(error.what());
    }
  }

  py::array_t<double> evaluate(const py::object& x) {
    if (!farm_) raise_farm_error("plasma.Farm.evaluate: the farm is closed");
    if (busy_) raise_farm_error("plasma.Farm.evaluate: a batch of this farm is running already");
    if (in_next_) raise_farm_error("plasma.Farm.evaluate: submitted vectors are in flight");
    const checked_rows rows = rows_of(x, "plasma.Farm.evaluate", k_);
    const py::ssize_t n = rows.n, k = rows.k;
    const std::span<const double> reals = rows.reals();

    communicate::farm::batch_result result;
    busy_ = true;
    try {
      py::gil_scoped_release released;
      result = farm_->evaluate(reals, static_cast<std::int32_t>(k));
    } catch (const communicate::farm_interrupted& error) {
      busy_ = false;
      close();
      if (pending_.set()) pending_.raise();
      raise_farm_error(error.what());
    } catch (const communicate::farm_error& error) {
      busy_ = false;
      // A farm that the failure stopped (every member lost) gives the
      // process's one farm back at once.
      if (farm_->stopped()) close();
      raise_farm_error(error.what());
    }
    busy_ = false;
    // A handler that raised while the last results came in: the batch is
    // whole, but the exception is the caller's all the same.
    if (pending_.set()) pending_.raise();

    py::array_t<double> answers({n, static_cast<py::ssize_t>(result.count)});
    std::copy(result.reals.begin(), result.reals.end(), answers.mutable_data());
    return answers;
  }

  // Sends the stop notices and gives the process's one farm back; a second
  // call does nothing. It keeps the GIL (the notices go out without
  // waiting), so no other thread finds the farm half stopped, and `closed`
  // is true only once another farm may be opened.
  void close() {
    if (busy_) raise_farm_error("plasma.Farm.close: a batch of this farm is running");
    if (in_next_) raise_farm_error("plasma.Farm.close: the dispatcher is waiting for results");
    if (!farm_) return;
    farm_->stop();
    farm_.reset();
  }

  // The stream. The rows of X, queued; their tickets in order.
  std::vector<communicate::farm::ticket> submit(const py::object& x) {
    if (!farm_) raise_farm_error("plasma.Farm.submit: the farm is closed");
    if (busy_) raise_farm_error("plasma.Farm.submit: a batch of this farm is running");
    const checked_rows rows = rows_of(x, "plasma.Farm.submit", k_);
    if (rows.n == 0) return {};
    try {
      py::gil_scoped_release released;
      return farm_->submit(rows.reals(), static_cast<std::int32_t>(rows.k));
    } catch (const communicate::farm_error& error) {
      raise_farm_error(error.what());
    }
  }

  // The next finished vector, waiting at most `wait` seconds with the GIL
  // released: (ticket, answer, "") or (ticket, None, why it failed); None
  // when nothing finished (the time passed, nothing is in flight, or
  // _wake). A failure of the whole farm (an interrupt too) raises FarmError;
  // the farm is then stopped and the caller closes it.
  py::object next(double wait) {
    if (!farm_) raise_farm_error("plasma.Farm: the farm is closed");
    if (busy_) raise_farm_error("plasma.Farm: a batch of this farm is running");
    if (in_next_) raise_farm_error("plasma.Farm: another thread waits for results");
    const auto ms = std::chrono::milliseconds(
        std::isfinite(wait) && wait > 0 ? static_cast<std::int64_t>(std::min(wait, 3600.0) * 1000) : 0);
    std::optional<communicate::farm::finished> done;
    in_next_ = true;
    try {
      py::gil_scoped_release released;
      done = farm_->next(ms);
    } catch (const communicate::farm_error& error) {
      in_next_ = false;
      raise_farm_error(error.what());
    }
    in_next_ = false;
    if (!done) return py::none();
    if (!done->error.empty()) return py::make_tuple(done->id, py::none(), done->error);
    py::array_t<double> answer(static_cast<py::ssize_t>(done->reals.size()));
    std::copy(done->reals.begin(), done->reals.end(), answer.mutable_data());
    return py::make_tuple(done->id, answer, std::string());
  }

  void wake() {
    if (farm_) farm_->wake();
  }

  bool cancel(communicate::farm::ticket t) {
    if (!farm_) return false;
    py::gil_scoped_release released;
    return farm_->cancel(t);
  }

  // The next wait of _next (or of a batch) kills every member and ends in
  // FarmError.
  void interrupt() {
    kill_ = true;
    if (farm_) farm_->wake();
  }

  const std::string& program() const { return program_; }
  std::int32_t workers() const { return workers_; }
  std::optional<std::int32_t> k() const { return k_; }
  std::optional<std::int32_t> r() const { return r_; }
  std::int32_t live() const { return farm_ ? farm_->live() : 0; }
  bool closed() const { return !farm_ || farm_->stopped(); }

 private:
  // The farm's interrupt check, called with the GIL released: the flag of
  // _interrupt, and during a batch Python's signal handlers (which run on
  // the main thread alone: elsewhere PyErr_CheckSignals does nothing).
  bool signalled() {
    if (kill_) return true;
    if (!busy_) return false;
    py::gil_scoped_acquire acquired;
    if (PyErr_CheckSignals() == 0) return false;
    pending_.fetch();
    return true;
  }

  std::string program_;
  std::int32_t workers_;
  std::optional<std::int32_t> k_, r_;   // declared lengths
  std::unique_ptr<communicate::farm> farm_;
  pending_exception pending_;
  // Written with the GIL held; the interrupt check reads them without it.
  std::atomic<bool> busy_{false};     // a batch runs
  std::atomic<bool> in_next_{false};  // the dispatcher waits in _next
  std::atomic<bool> kill_{false};
};

}  // namespace

PYBIND11_MODULE(_plasma, m) {
  m.doc() = "The compiled half of plasma: the master's farm object (see plasma.Farm).";
  static py::exception<communicate::farm_error> farm_error(m, "FarmError", PyExc_RuntimeError);
  farm_error.doc() = "A failure of the farm: no PVM, a spawn, the journal, lost workers ...";
  farm_error_type = farm_error.ptr();

  py::class_<python_farm>(m, "_Farm")
      .def(py::init<std::string, std::int32_t, std::optional<std::string>, const std::string&,
                    std::optional<double>, const std::string&, std::optional<std::int32_t>,
                    std::optional<std::int32_t>, bool>(),
           py::arg("program"), py::arg("workers") = 48, py::arg("journal") = py::none(),
           py::arg("progress") = "off", py::arg("job_timeout") = py::none(),
           py::arg("pvm") = "auto", py::arg("k") = py::none(), py::arg("r") = py::none(),
           py::arg("backups") = false)
      .def("evaluate", &python_farm::evaluate, py::arg("X"),
           "The answers to the rows of X, (n, k) float64, as one batch: (n, r) float64.")
      .def("close", &python_farm::close, "Sends the stop notices; a second call does nothing.")
      .def("_submit", &python_farm::submit, py::arg("X"))
      .def("_next", &python_farm::next, py::arg("wait"))
      .def("_wake", &python_farm::wake)
      .def("_cancel", &python_farm::cancel, py::arg("ticket"))
      .def("_interrupt", &python_farm::interrupt)
      .def_property_readonly("program", &python_farm::program)
      .def_property_readonly("workers", &python_farm::workers, "members spawned")
      .def_property_readonly("k", &python_farm::k, "reals per vector, as declared (None: not)")
      .def_property_readonly("r", &python_farm::r, "reals per answer, as declared (None: not)")
      .def_property_readonly("live", &python_farm::live, "members alive now (0 once closed)")
      .def_property_readonly("closed", &python_farm::closed);

  bind_tables(m);
  bind_journal(m);
  m.attr("__version__") = PLASMA_VERSION;
}
