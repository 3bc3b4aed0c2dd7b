/* The message-passing layer for C programs: the worker side, the master side
 * and the general exchanges. Every name carries the prefix cm_; the rest of
 * each name, and the order of the arguments, are those of the layer
 * (communicate/communicate.h). The population evaluator, which sits over the
 * layer, has its own C face (timing_driver/timing_driver_c.h).
 *
 * Conventions
 * - Integers are int32_t, reals double (64-bit IEEE 754).
 * - Values the layer reads are passed by value; values it sets, through
 *   pointers. An argument the layer lets the caller leave out (a member index,
 *   a task-id list item) is a pointer that is NULL when left out.
 * - Names (of groups, executables, hosts, environment variables) are
 *   NUL-terminated strings, taken as blank-padded fields of 30 characters (70
 *   for an environment variable's name): a longer name is cut, a shorter one
 *   padded. Trailing blanks do not count.
 * - Texts the layer fills are character arrays of the width given with them
 *   (or stated below), blank-padded and not NUL-terminated.
 * - Texts and arrays that go into or come out of a message are passed with
 *   their length in elements, so that a count or stride reaching past them is
 *   refused (with a record on unit 1) rather than read or written. In a text
 *   sent, trailing blanks count.
 * - The layer's public state is the storage below: position k (1-based) of
 *   the layer's buffers is element k - 1 here.
 * - Units: the layer writes its records to its own units (unit 1, the
 *   per-task file after cm_myinit, else fort.1; fort.99 for start-up
 *   failures; subfort adds fort.10 and standard output). They are delivered
 *   by cm_fbuff and when the program ends, also through exit() or a return
 *   from main. A program that writes standard output itself calls fflush
 *   before a layer call that prints, and cm_fbuff after it, to keep the
 *   order.
 * - Operations that end the program (a failed check writes one record and
 *   ends with status 0) do so through exit().
 */
#ifndef COMMUNICATE_COMMUNICATE_C_H
#define COMMUNICATE_COMMUNICATE_C_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Public layer state (C++ programs use the names of communicate.h) ---- */
#ifndef __cplusplus
extern int32_t cm_snd_c;            /* master: reals per job sent */
extern int32_t cm_rcv_c;            /* master: reals in the result last received */
extern int32_t cm_snd_p;            /* worker: reals sent back to the parent */
extern int32_t cm_rcv_p;            /* worker: reals in the job last received */
extern double cm_r8_frm_p[10000];   /* data from the parent (worker: the job) */
extern double cm_r8_frm_c[10000];   /* data from the children (worker: the result) */
#endif

/* ---- Registry ---- */
void cm_initp_info(void);
int32_t cm_newelm(void);
int32_t cm_findelm(const char* exec);
/* tids holds the nproc task ids, member k at tids[k]. */
void cm_add2p_info(const char* exec, int32_t nproc, const int32_t* tids);
int32_t cm_get_nproc(const char* exec);
int32_t cm_get_me(void);
int32_t cm_get_mytid(void);
void cm_get_cmytid(char cmytid[10]);

/* ---- Spawning ---- */
void cm_getcompname(char* name, int32_t width);
/* array holds 256 host names of 30 characters. */
void cm_cmpshft(char array[][30], int32_t ishft, int32_t ncomp);
/* Kills the nproc tasks of tids, leaves PVM and ends the program. */
void cm_shutdown(int32_t nproc, const int32_t* tids);
void cm_x_sp_c(const char* exec, int32_t nproc, int32_t strt, int32_t shft);

/* ---- Task-id distribution ---- */
void cm_x_stids(int32_t msgtype, const char* whosinfo, const char* where,
                const int32_t* itm_info, const int32_t* itm_where);
void cm_x_rtids_p(int32_t msgtype, const char* exec);

/* ---- Job protocol and queue ---- */
void cm_x_cque_c(int32_t msgtype, const char* exec, int32_t ipsz);
void cm_x_skflg_c(int32_t msgtype, const char* exec);
/* *istat is 0 after the stop notice, else the job is in cm_r8_frm_p. */
void cm_x_rdat_p(int32_t msgtype, int32_t* istat);
void cm_x_sdat_p(int32_t msgtype);

/* ---- Group-wide data and flag messages ---- */
void cm_x_sdat_c(int32_t msgtype, const char* exec, int32_t istat);
void cm_x_rdat_c(int32_t msgtype, const char* exec);
void cm_x_sflg_c(int32_t msgtype, const char* exec, int32_t flg);
void cm_x_riflg_c(int32_t msgtype, const char* exec);
void cm_x_rflg_p(int32_t msgtype, int32_t* flg);
void cm_x_riflg_p(int32_t msgtype);
void cm_x_siflg_p(int32_t msgtype);

/* ---- Typed message assembly; size and clen are the caller's storage ---- */
void cm_pk_i1(int32_t i);
void cm_pk_r1(double r);
void cm_pk_c1(const char* c, int32_t clen);
void cm_pk_in(const int32_t* i, int32_t size, int32_t n, int32_t strd);
void cm_pk_rn(const double* r, int32_t size, int32_t n, int32_t strd);
void cm_pk_cn(const char* c, int32_t clen, int32_t n, int32_t strd);
void cm_destin(int32_t msgtype, const char* prcn, const int32_t* ip);
/* prcn NULL: from any task. */
void cm_recv(int32_t msgtype, const char* prcn, const int32_t* ip);
void cm_upk_i1(int32_t* i);
void cm_upk_r1(double* r);
void cm_upk_c1(char* c, int32_t clen);
void cm_upk_in(int32_t* i, int32_t size, int32_t* n);
void cm_upk_rn(double* r, int32_t size, int32_t* n);
void cm_upk_cn(char* c, int32_t clen, int32_t* n);

/* ---- Task start-up ---- */
void cm_myinit(const char* exec, const char* parent, const char* envstring);
void cm_openf(int32_t unitnum, const char* ctemp, const char* envstring);
/* string1 and string2 are texts of any length. */
void cm_dir(const char* string1, const char* string2, char path[100]);
void cm_envarc(const char* varname, int32_t varlen, char* dirtext, int32_t dirlen,
               int32_t* stat, char* errtext, int32_t errlen);

/* ---- Records ---- */
/* Hands every record written so far, on every unit, to the system. */
void cm_fbuff(void);

#ifdef __cplusplus
}
#endif

#endif
