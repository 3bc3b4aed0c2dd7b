// subfort and the sequence tables for C and Fortran callers
// (timing_driver_c.h). subfort's lists are copied in and out, so the caller's
// arrays need only be plain doubles; positions subfort leaves alone keep the
// caller's values.
#include "timing_driver/timing_driver_c.h"

#include <algorithm>
#include <exception>
#include <string>

#include "timing_driver/sequence_tables.h"

#include "timing_driver/timing_driver.h"

extern "C" void cm_subfort(std::int32_t maxgen, std::int32_t ipopsize, std::int32_t pin,
                           std::int32_t pout, const double listin[10000],
                           double plistout[10000]) {
  static timing_driver::real_list in, out;
  std::copy_n(listin, timing_driver::real_list::size, in.data());
  std::copy_n(plistout, timing_driver::real_list::size, out.data());
  timing_driver::subfort(maxgen, ipopsize, pin, pout, in, out);
  std::copy_n(out.data(), timing_driver::real_list::size, plistout);
}

namespace {

thread_local std::string table_message;

// Runs f, turning a tables_error into status 1 and its message.
template <class F>
int table_call(const char* dens_path, const char* temp_path, F f) {
  if (!dens_path || !temp_path) {
    table_message = "sequence tables: a table path is NULL";
    return 1;
  }
  try {
    f();
    table_message.clear();
    return 0;
  } catch (const timing_driver::tables_error& e) {
    table_message = e.what();
  } catch (const std::exception& e) {
    table_message = std::string("sequence tables: ") + e.what();
  }
  return 1;
}

}  // namespace

extern "C" int cm_table_rows(const char* dens_path, const char* temp_path, std::int32_t* ndens,
                             std::int32_t* ntemp) {
  return table_call(dens_path, temp_path, [&] {
    const timing_driver::sequence_tables t(dens_path, temp_path);
    *ndens = t.ndens();
    *ntemp = t.ntemp();
  });
}

extern "C" int cm_table_vector(const char* dens_path, const char* temp_path, std::int32_t t,
                               std::int32_t d, double vector[20]) {
  return table_call(dens_path, temp_path, [&] {
    const auto v = timing_driver::sequence_tables(dens_path, temp_path).vector(t, d);
    std::copy(v.begin(), v.end(), vector);
  });
}

extern "C" const char* cm_table_message(void) { return table_message.c_str(); }
