// timing_driver: times the evaluation of one generation of 48 candidates
// (temperature row 1 with density rows 1 to 48) on a group of 48 workers.
#include <cstdint>

#include "records/records.h"
#include "stopwatch/stopwatch.h"
#include "timing_driver/timing_driver.h"

namespace {

using timing_driver::real_list;

std::int32_t maxgen = 1;     // generations
std::int32_t ipopsize = 48;  // candidates per generation
std::int32_t nin = 20;       // reals per parameter vector (not used by subfort)
std::int32_t nout = 0;       // not used by subfort
real_list plistin{};         // candidate list
real_list plistout{};        // result list

}  // namespace

int main() {
  records::write_free(6, {"plsmzns=", std::int32_t{10}});
  stopwatch::starttime();
  for (std::int32_t i = 1; i <= maxgen; ++i) {
    plistin.fill(0.0);
    for (std::int32_t j = 1; j <= ipopsize; ++j) {
      plistin(2 * j - 1) = i;
      plistin(2 * j) = j;
    }
    timing_driver::subfort(maxgen, ipopsize, nin, nout, plistin, plistout);
  }
  stopwatch::stoptime();
  records::program_end();
}
