/* The master's calls of the layer for C programs: spawning the worker group,
 * sending the task ids, the job queue and the stop notices. They live in the
 * master's library, which worker programs do not link; this header includes
 * communicate/communicate_c.h, whose conventions they follow, so a master
 * includes this one alone. */
#ifndef COMMUNICATE_MASTER_C_H
#define COMMUNICATE_MASTER_C_H

#include <stdint.h>

#include "communicate/communicate_c.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Spawning ---- */
/* Rotates array[0..ncomp-1] (256 names of 30 characters) left by ishft
 * places; a negative ishft ends the program. */
void cm_cmpshft(char array[][30], int32_t ishft, int32_t ncomp);
/* Spawns nproc tasks of exec across the hosts and registers them as the
 * group exec; a failed spawn kills the others, leaves PVM and ends the
 * program. */
void cm_x_sp_c(const char* exec, int32_t nproc, int32_t strt, int32_t shft);

/* ---- Task-id distribution ---- */
/* Sends the task ids of whosinfo to every member of where; with both
 * indices (both non-NULL), the id of member *itm_info to member *itm_where
 * alone. One of them alone, or an index outside its group, ends the
 * program. */
void cm_x_stids(int32_t msgtype, const char* whosinfo, const char* where,
                const int32_t* itm_info, const int32_t* itm_where);

/* ---- Job queue and stop notices ---- */
/* Master: jobs 1..ipsz of cm_snd_c reals each, from cm_r8_frm_p, spread over
 * the group exec; job j's result lands at cm_r8_frm_c[(j-1)*cm_rcv_c].
 * A result that matches no job, or limits passed, end the program with a
 * record on standard output. */
void cm_x_cque_c(int32_t msgtype, const char* exec, int32_t ipsz);
/* Master: the stop notice to every member, a line on standard output after
 * each. */
void cm_x_skflg_c(int32_t msgtype, const char* exec);

#ifdef __cplusplus
}
#endif

#endif
