// The worker-group dispatch: hands one generation of parameter vectors to the
// worker group (spawned and told its task ids on the first call), collects
// the results in job order, and stops the workers after the last generation.
#include <algorithm>
#include <cstdint>

#include "communicate/master.h"
#include "records/records.h"
#include "timing_driver/timing_driver.h"

namespace timing_driver {

namespace {

using communicate::name30;

name30 exec = name30::from("kelp");   // the worker program, and its group's name
std::int32_t nproc = 48;              // workers to spawn
std::int32_t strt = 0;                // host-list rotation before the first spawn
std::int32_t shft = 1;                // host-list rotation after every spawn
std::int32_t once = 0;                // 1 once the group has been spawned
std::int32_t igen = 0;                // generations dispatched so far
std::int32_t ipsz = 0;                // job count handed to the queue
std::int32_t stopped = 0;             // 1 once the workers had their stop notices

constexpr std::int32_t tids_tag = 1;
constexpr std::int32_t job_tag = 2;

}  // namespace

void subq(const std::int32_t& maxgen, const std::int32_t& ipopsize, const std::int32_t& nin,
          std::int32_t& nout, const real_list& plistin, real_list& plistout) {
  // Stopped workers take no more jobs: the queue would wait for them forever.
  if (stopped == 1) {
    records::end_with(6, {"Error(Stop): subq called after the workers were stopped"});
  }
  ipsz = ipopsize;
  communicate::snd_c = nin;
  std::copy_n(plistin.data(), real_list::size, communicate::r8_frm_p.data());

  if (once == 0) {
    communicate::x_sp_c(exec, nproc, strt, shft);
    communicate::x_stids(tids_tag, exec, exec);
    once = 1;
  }

  communicate::x_cque_c(job_tag, exec, ipsz);

  if (igen == maxgen - 1) {
    communicate::x_skflg_c(job_tag, exec);
    stopped = 1;
  }
  nout = communicate::rcv_c;
  std::copy_n(communicate::r8_frm_c.data(), real_list::size, plistout.data());
  igen = igen + 1;
}

}  // namespace timing_driver
