// subfort for C and Fortran callers (timing_driver_c.h). The lists
// are copied in and out, so the caller's arrays need only be plain doubles;
// positions subfort leaves alone keep the caller's values.
#include "timing_driver/timing_driver_c.h"

#include <algorithm>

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
