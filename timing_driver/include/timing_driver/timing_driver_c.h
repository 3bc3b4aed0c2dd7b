/* The population evaluator subfort, for C programs. The name carries the
 * prefix cm_ of the layer's C face (communicate/communicate_c.h), whose
 * conventions hold here too; the order of the arguments is that of subfort
 * (timing_driver/timing_driver.h). subfort writes fort.10 and standard
 * output besides the layer's unit 1; cm_fbuff delivers them.
 */
#ifndef TIMING_DRIVER_TIMING_DRIVER_C_H
#define TIMING_DRIVER_TIMING_DRIVER_C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* listin: candidate c's temperature and density row indices at [2c-2] and
 * [2c-1]; plistout receives fitness and figure number at the same places. */
void cm_subfort(int32_t maxgen, int32_t ipopsize, int32_t pin, int32_t pout,
                const double listin[10000], double plistout[10000]);

#ifdef __cplusplus
}
#endif

#endif
