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

/* The sequence tables, asked without ending the process: any two files read
 * by the rules subfort reads seq_d.in and seq_t.in with (no file is created,
 * nothing is written). Each call reads both files. The calls return 0, or 1
 * for a file that cannot be read or is not a sequence table, a row out of
 * range or a value position outside 1..200; cm_table_message() then says
 * which, and the outputs are left alone. */

/* The number of complete density and temperature rows. */
int cm_table_rows(const char* dens_path, const char* temp_path, int32_t* ndens,
                  int32_t* ntemp);

/* The parameter vector of temperature row t and density row d (both from 1)
 * as subfort builds it: zone z's temperature at vector[2z-2], its density at
 * vector[2z-1]. */
int cm_table_vector(const char* dens_path, const char* temp_path, int32_t t, int32_t d,
                    double vector[20]);

/* Why the last cm_table_ call of this thread failed; "" after a success. */
const char* cm_table_message(void);

#ifdef __cplusplus
}
#endif

#endif
