// A worker in C++, in the place of kelp: timing_driver spawns "kelp".
//
// It takes its group's task-id list (tag 1), then answers every job (tag 2)
// with a fitness and a figure number until the stop notice. The model: how
// far each zone's temperature and density lie from a reference plasma,
//   chi = sum over the zones of ((T - Tref) / Tref)^2 + ((n - nref) / nref)^2,
//   fitness = 1 / (1 + chi / 10),
// and the figure number is the zone that adds most to chi (the first on ties).
#include <pvm3.h>

#include <cstdlib>
#include <string_view>

#include "communicate/communicate.h"

using namespace communicate;

namespace {

constexpr double t_ref[10] = {200, 180, 150, 120, 90, 60, 40, 25, 15, 8};
constexpr double n_ref[10] = {1e13, 2e13, 4e13, 7e13, 1e14, 2e14, 4e14, 7e14, 1e15, 2e15};

// Zone z (1..10) has its temperature at job(2z-1), its density at job(2z).
void evaluate(const real_buffer& job, double& fitness, double& figure) {
  double chi = 0.0, worst = -1.0;
  int zone = 0;
  for (int z = 1; z <= 10; ++z) {
    const double dt = (job(2 * z - 1) - t_ref[z - 1]) / t_ref[z - 1];
    const double dn = (job(2 * z) - n_ref[z - 1]) / n_ref[z - 1];
    const double term = dt * dt + dn * dn;
    chi += term;
    if (term > worst) {
      worst = term;
      zone = z;
    }
  }
  fitness = 1.0 / (1.0 + chi / 10.0);
  figure = zone;
}

}  // namespace

int main() {
  const name30 exec = name30::from("kelp");
  // With KELP_OUTDIR set (spawned tasks get it when the master lists it in
  // PVM_EXPORT), the layer writes this task's records to kelp_std<task id>.
  if (const char* dir = std::getenv("KELP_OUTDIR");
      dir != nullptr && std::string_view(dir).find_first_not_of(' ') != std::string_view::npos)
    myinit(exec, name30::from("parent"), fixed_text<70>::from("KELP_OUTDIR"));

  x_rtids_p(1, exec);
  for (;;) {
    std::int32_t istat = 1;
    x_rdat_p(2, istat);
    if (istat == 0) break;
    evaluate(r8_frm_p, r8_frm_c(1), r8_frm_c(2));
    snd_p = 2;
    x_sdat_p(2);
  }
  pvm_exit();
}
