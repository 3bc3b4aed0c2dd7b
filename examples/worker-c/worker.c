/* A worker in C, in the place of kelp: timing_driver spawns "kelp".
 *
 * It takes its group's task-id list (tag 1), then answers every job (tag 2)
 * with a fitness and a figure number until the stop notice. The model: how
 * far each zone's temperature and density lie from a reference plasma,
 *   chi = sum over the zones of ((T - Tref) / Tref)^2 + ((n - nref) / nref)^2,
 *   fitness = 1 / (1 + chi / 10),
 * and the figure number is the zone that adds most to chi (the first on ties).
 */
#include <pvm3.h>
#include <stdlib.h>
#include <string.h>

#include "communicate/communicate_c.h"

static const double t_ref[10] = {200, 180, 150, 120, 90, 60, 40, 25, 15, 8};
static const double n_ref[10] = {1e13, 2e13, 4e13, 7e13, 1e14, 2e14, 4e14, 7e14, 1e15, 2e15};

/* The job: zone z (1..10) has its temperature at position 2z-1, its density
 * at 2z; the layer's position k is element k-1 here. */
static void evaluate(const double* job, double* fitness, double* figure) {
  double chi = 0.0, worst = -1.0;
  int zone = 0;
  for (int z = 0; z < 10; ++z) {
    const double dt = (job[2 * z] - t_ref[z]) / t_ref[z];
    const double dn = (job[2 * z + 1] - n_ref[z]) / n_ref[z];
    const double term = dt * dt + dn * dn;
    chi += term;
    if (term > worst) {
      worst = term;
      zone = z + 1;
    }
  }
  *fitness = 1.0 / (1.0 + chi / 10.0);
  *figure = zone;
}

int main(void) {
  /* With KELP_OUTDIR set (spawned tasks get it when the master lists it in
   * PVM_EXPORT), the layer writes this task's records to kelp_std<task id>. */
  const char* outdir = getenv("KELP_OUTDIR");
  if (outdir != NULL && outdir[strspn(outdir, " ")] != '\0')
    cm_myinit("kelp", "parent", "KELP_OUTDIR");

  cm_x_rtids_p(1, "kelp");
  for (;;) {
    int32_t istat = 1;
    cm_x_rdat_p(2, &istat);
    if (istat == 0) break;
    evaluate(cm_r8_frm_p, &cm_r8_frm_c[0], &cm_r8_frm_c[1]);
    cm_snd_p = 2;
    cm_x_sdat_p(2);
  }
  pvm_exit();
  return 0;
}
