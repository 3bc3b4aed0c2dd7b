/* The message-passing layer for C programs: the worker side and the general
 * exchanges. The master's own calls (cm_x_sp_c, cm_x_stids, cm_x_cque_c,
 * cm_x_skflg_c, cm_cmpshft) are declared in communicate/master_c.h, which
 * includes this header. Every name carries the prefix cm_; the rest of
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

/* Each operation does what its namesake in communicate.h does and fails as
 * it does: a failed check writes one record (to unit 1 unless stated) and
 * ends the program with status 0. In short: */

/* ---- Registry ---- */
/* Sets all 50 entries free. */
void cm_initp_info(void);
/* Index 1..50 of the first free entry, or of the first entry named exec; 0
 * after an error record when there is none. */
int32_t cm_newelm(void);
int32_t cm_findelm(const char* exec);
/* Registers the group exec; tids holds the nproc task ids, member k at
 * tids[k]. A full registry or nproc outside 0..257 registers nothing. */
void cm_add2p_info(const char* exec, int32_t nproc, const int32_t* tids);
/* The member count of exec (0 if unknown); a worker's member index, task id,
 * and task id as 10 characters. */
int32_t cm_get_nproc(const char* exec);
int32_t cm_get_me(void);
int32_t cm_get_mytid(void);
void cm_get_cmytid(char cmytid[10]);

/* ---- Host name and shutdown ---- */
/* This machine's host name in name[0..width-1], blank-padded; "error" if it
 * cannot be had or does not fit. */
void cm_getcompname(char* name, int32_t width);
/* Kills the nproc tasks of tids, leaves PVM and ends the program. */
void cm_shutdown(int32_t nproc, const int32_t* tids);

/* ---- Task-id distribution ---- */
/* Worker: takes the parent's task-id list, sets its member index and
 * registers the list as exec. No parent, or a parent that has ended, ends
 * the program. */
void cm_x_rtids_p(int32_t msgtype, const char* exec);

/* ---- Job protocol: the worker's side ---- */
/* Worker: *istat is 0 after the stop notice, else the job is in
 * cm_r8_frm_p[0..cm_rcv_p-1]. A parent that has ended ends the program. */
void cm_x_rdat_p(int32_t msgtype, int32_t* istat);
/* Worker: sends cm_r8_frm_c[0..cm_snd_p-1] and its member index to the
 * parent; cm_snd_p outside 0..10000 ends the program. */
void cm_x_sdat_p(int32_t msgtype);

/* ---- Group-wide data and flag messages ---- */
/* Master: every member its slice of cm_r8_frm_p with flag istat (istat 0:
 * the flag alone); then one result per member, stored by sender index. */
void cm_x_sdat_c(int32_t msgtype, const char* exec, int32_t istat);
void cm_x_rdat_c(int32_t msgtype, const char* exec);
/* Master: the flag flg to every member; or, member by member, the flag 1 and
 * its index reply. */
void cm_x_sflg_c(int32_t msgtype, const char* exec, int32_t flg);
void cm_x_riflg_c(int32_t msgtype, const char* exec);
/* Worker: the parent's next flag into *flg, or taken and dropped; then its
 * member index back to the parent. */
void cm_x_rflg_p(int32_t msgtype, int32_t* flg);
void cm_x_riflg_p(int32_t msgtype);
void cm_x_siflg_p(int32_t msgtype);

/* ---- Typed message assembly; size and clen are the caller's storage ---- */
/* One integer, one real, the first character of c; or the count n and n
 * elements 1, 1+strd, ... (1-based) of i, r or c. A count or stride that
 * reaches past size or clen ends the program before anything is packed. */
void cm_pk_i1(int32_t i);
void cm_pk_r1(double r);
void cm_pk_c1(const char* c, int32_t clen);
void cm_pk_in(const int32_t* i, int32_t size, int32_t n, int32_t strd);
void cm_pk_rn(const double* r, int32_t size, int32_t n, int32_t strd);
void cm_pk_cn(const char* c, int32_t clen, int32_t n, int32_t strd);
/* Sends the assembled message to every member of prcn, or to member *ip. */
void cm_destin(int32_t msgtype, const char* prcn, const int32_t* ip);
/* Waits for a message: prcn NULL, from any task; else from member 0 of prcn,
 * or member *ip. */
void cm_recv(int32_t msgtype, const char* prcn, const int32_t* ip);
/* One integer, real or character; or *n, the message's count, and that many
 * elements. A count larger than size or clen ends the program before
 * anything is stored. */
void cm_upk_i1(int32_t* i);
void cm_upk_r1(double* r);
void cm_upk_c1(char* c, int32_t clen);
void cm_upk_in(int32_t* i, int32_t size, int32_t* n);
void cm_upk_rn(double* r, int32_t size, int32_t* n);
void cm_upk_cn(char* c, int32_t clen, int32_t* n);

/* ---- Task start-up ---- */
/* Worker, first of all: registers the parent as the group parent and
 * connects unit 1 to <folder>/<exec>_std<task id>, the folder named by the
 * environment variable envstring. An unset variable or a folder that cannot
 * be made writes a record to fort.99 and ends the program. */
void cm_myinit(const char* exec, const char* parent, const char* envstring);
/* Connects unit unitnum to the file ctemp in that folder; fails as
 * cm_myinit. */
void cm_openf(int32_t unitnum, const char* ctemp, const char* envstring);
/* string1 left-adjusted without trailing blanks, then string2 left-adjusted,
 * into path (blank-padded to 100); string1 and string2 are texts of any
 * length. */
void cm_dir(const char* string1, const char* string2, char path[100]);
/* The folder named by varname[0..varlen-1] into dirtext, made when missing;
 * *stat 0 done, -1 too long, -2 unset, -3 cannot be opened, -4 cannot be
 * made (the system's text in errtext). */
void cm_envarc(const char* varname, int32_t varlen, char* dirtext, int32_t dirlen,
               int32_t* stat, char* errtext, int32_t errlen);

/* ---- Records ---- */
/* Hands every record written so far, on every unit, to the system. */
void cm_fbuff(void);

#ifdef __cplusplus
}
#endif

#endif
