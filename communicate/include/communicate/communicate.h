// The message-passing layer as its worker programs see it, and the part of
// it that master and workers share: layer state and process-group registry,
// the host name, task-id reception, the worker's side of the job protocol,
// group-wide messages, typed message assembly, and task start-up with a
// per-task output file. The master's own calls (spawning the group, sending
// the task ids, the job queue, the stop notices) are declared in
// communicate/master.h, which includes this header; a worker that includes
// only this one cannot call them by mistake.
//
// Every process holds one instance of the layer state. Names of groups,
// executables and hosts are 30-character blank-padded fields.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "records/fixed.h"

namespace communicate {

using records::fixed_text;
using records::indexed;
using name30 = fixed_text<30>;
using tid_list = indexed<std::int32_t, 0, 256>;   // member k at slot k
using real_buffer = indexed<double, 1, 10000>;
using host_list = indexed<name30, 1, 256>;

constexpr int nsize = 50;          // registry capacity
constexpr int max_members = 257;   // slots 0..256
constexpr int max_hosts = 256;
constexpr int max_jobs = 100;      // entries of the job table
constexpr int buffer_reals = 10000;

}  // namespace communicate

// ---- Public layer state ------------------------------------------------------
// The storage has C linkage under prefixed names, so that C programs
// (communicate_c.h) and the Fortran module (bind(C)) use this very storage;
// C++ code uses the names below, which refer to it.
extern "C" {
extern std::int32_t cm_snd_c;
extern std::int32_t cm_rcv_c;
extern std::int32_t cm_snd_p;
extern std::int32_t cm_rcv_p;
extern communicate::real_buffer cm_r8_frm_p;
extern communicate::real_buffer cm_r8_frm_c;
}

namespace communicate {

inline std::int32_t& snd_c = cm_snd_c;         // master: reals per job sent
inline std::int32_t& rcv_c = cm_rcv_c;         // master: reals in the result last received
inline std::int32_t& snd_p = cm_snd_p;         // worker: reals sent back to the parent
inline std::int32_t& rcv_p = cm_rcv_p;         // worker: reals in the job last received
inline real_buffer& r8_frm_p = cm_r8_frm_p;    // data from the parent (worker: the job)
inline real_buffer& r8_frm_c = cm_r8_frm_c;    // data from the children (worker: the result)

// How the operations fail. A failed check writes one free-form record, to
// unit 1 unless stated (the per-task file after myinit, else fort.1), and
// ends the program with exit status 0; nothing is sent after it. Other
// records go to unit 1 too, unless stated. PVM statuses are not returned;
// where a failed PVM call would leave the caller waiting for ever or reading
// a message it never got, the operation ends the program instead. Group names
// are looked up in the registry; an unknown name writes findelm's record, then
// the operation's own "group not registered" record, and ends the program.
// docs/layer.md and docs/group-typed-startup.md list every record.

// ---- Registry ---------------------------------------------------------------
struct procinfo {
  name30 exec;
  std::int32_t status;
  std::int32_t nproc;
  tid_list tids;
};

// Sets all 50 entries free (name "xxx", no members). add2p_info calls it on
// its first use.
void initp_info();
// Index 1..50 of the first free entry; 0 (after an error record) when full.
std::int32_t newelm();
// Index 1..50 of the first entry named exec; 0 (after an error record) when
// there is none. Callers take 0 to mean "no such group".
std::int32_t findelm(const name30& exec);
// Registers the group exec with members tids(0..nproc-1) in the next free
// entry. A full registry, or nproc outside 0..257, writes a record and
// registers nothing (the program goes on).
void add2p_info(const name30& exec, const std::int32_t& nproc, const tid_list& tids);

// The member count of the group exec; 0 (after findelm's record) if unknown.
std::int32_t get_nproc(const name30& exec);
// A worker's own member index, task id, and task id as text (set by
// x_rtids_p and myinit).
std::int32_t get_me();
std::int32_t get_mytid();
fixed_text<10> get_cmytid();

// ---- Host name and shutdown ------------------------------------------------
// This machine's host name, blank-padded to width; "error" if the query fails
// or the name does not fit with its terminating zero.
void getcompname(char* name, const std::int32_t& width);
template <int N>
void getcompname(fixed_text<N>& name) {
  getcompname(name.c, N);
}
// Kills tids(0..nproc-1), leaves PVM and ends the program.
[[noreturn]] void shutdown(const std::int32_t& nproc, const tid_list& tids);

// ---- Task-id distribution ---------------------------------------------------
// Worker: waits for the parent's task-id list (tag msgtype), sets me to this
// task's position in it and registers it as the group exec. No parent, a
// parent that has ended or a count outside 0..257 ends the program.
void x_rtids_p(const std::int32_t& msgtype, const name30& exec);

// ---- Job protocol: the worker's side ----------------------------------------
// Worker: waits for the parent's next message (tag msgtype); istat is its flag:
// 0 for the stop notice (rcv_p and r8_frm_p unchanged), else the job is in
// r8_frm_p(1..rcv_p). A parent that has ended, or a count outside 0..10000,
// ends the program.
void x_rdat_p(const std::int32_t& msgtype, std::int32_t& istat);
// Worker: sends its result r8_frm_c(1..snd_p), with its member index, to the
// parent (tag msgtype). snd_p outside 0..10000 ends the program.
void x_sdat_p(const std::int32_t& msgtype);

// ---- Group-wide data and flag messages --------------------------------------
// Master: sends every member of exec its slice of r8_frm_p (member k gets
// (k*snd_c+1 ..)) with flag istat, or, with istat 0, the flag alone (a stop
// notice without lines). With a nonzero flag, slices past r8_frm_p end the
// program before any send.
void x_sdat_c(const std::int32_t& msgtype, const name30& exec, const std::int32_t& istat);
// Master: takes one result from each member of exec, from any task in arrival
// order, and stores it by sender index at r8_frm_c(who*rcv_c+1 ..); writes
// its lines to unit 1. A result that would land outside r8_frm_c ends the
// program.
void x_rdat_c(const std::int32_t& msgtype, const name30& exec);
// Master: sends the flag flg to every member of exec.
void x_sflg_c(const std::int32_t& msgtype, const name30& exec, const std::int32_t& flg);
// Master: with each member in turn, sends the flag 1 and waits for one index
// reply (from any task), which it writes to unit 1.
void x_riflg_c(const std::int32_t& msgtype, const name30& exec);
// Worker: waits for the parent's next message (tag msgtype) and gives its
// first integer in flg; x_riflg_p takes it and drops it. A parent that has
// ended ends the program.
void x_rflg_p(const std::int32_t& msgtype, std::int32_t& flg);
void x_riflg_p(const std::int32_t& msgtype);
// Worker: sends its member index to the parent (tag msgtype).
void x_siflg_p(const std::int32_t& msgtype);

// ---- Typed message assembly -------------------------------------------------
// A message is assembled by the pk_ calls (the first opens it) and sent by
// destin; recv takes a message that the upk_ calls then read in the same
// order. Arrays and texts are passed as spans so that a count or stride
// reaching past the caller's storage is refused (the program ends) rather than
// read or written.
//
// One integer, one real, or the first character of c (an empty c ends the
// program).
void pk_i1(const std::int32_t& i);
void pk_r1(const double& r);
void pk_c1(std::string_view c);
// The count n, then n elements at positions 1, 1+strd, ... of i, r or c.
void pk_in(std::span<const std::int32_t> i, const std::int32_t& n, const std::int32_t& strd = 1);
void pk_rn(std::span<const double> r, const std::int32_t& n, const std::int32_t& strd = 1);
void pk_cn(std::string_view c, const std::int32_t& n, const std::int32_t& strd = 1);

// Sends the assembled message (tag msgtype) to every member of group prcn, or
// to member ip alone; the next pk_ call starts a new message. With nothing
// packed since the last destin, sends that message again. A member index
// outside the group ends the program.
void destin(const std::int32_t& msgtype, const name30& prcn);
void destin(const std::int32_t& msgtype, const name30& prcn, const std::int32_t& ip);

// Waits for a message with tag msgtype: from any task, from member 0 of group
// prcn, or from member ip of prcn. A member index outside the group ends the
// program; a worker waiting for its parent ends when the parent has ended.
void recv(const std::int32_t& msgtype);
void recv(const std::int32_t& msgtype, const name30& prcn);
void recv(const std::int32_t& msgtype, const name30& prcn, const std::int32_t& ip);
// The general form with both optional arguments; a member index without a
// group name is the "recv logic falure" case: a record, and no receive.
void recv(const std::int32_t& msgtype, const name30* prcn, const std::int32_t* ip);

// One integer, one real, or one character into c's first position (the rest
// of c unchanged).
void upk_i1(std::int32_t& i);
void upk_r1(double& r);
void upk_c1(std::span<char> c);
// Sets n to the message's count and fills the first n elements of i, r or c
// (the rest unchanged). A count larger than the storage, or negative, ends
// the program before anything is stored; a message with no count left gives
// n = 0.
void upk_in(std::span<std::int32_t> i, std::int32_t& n);
void upk_rn(std::span<double> r, std::int32_t& n);
void upk_cn(std::span<char> c, std::int32_t& n);

// ---- Task start-up ----------------------------------------------------------
// Worker, first of all: registers the parent as the group parent (one
// member), and connects unit 1 to <dir>/<exec>_std<task id>, dir the folder
// named by the environment variable envstring (created, owner-only, when
// missing); writes its start-up records there. Fails as openf does.
void myinit(const name30& exec, const name30& parent, const fixed_text<70>& envstring);
// Connects unit unitnum to the file ctemp in the folder named by the
// environment variable envstring. A variable unset or too long, or a folder
// that cannot be opened or made, writes a record to fort.99 and ends the
// program; a file that cannot be opened, a record to unit 1, and ends it.
void openf(const std::int32_t& unitnum, const name30& ctemp, const fixed_text<70>& envstring);
// string1 left-adjusted without trailing blanks, then string2 left-adjusted;
// cut or blank-padded to 100.
fixed_text<100> dir(std::string_view string1, std::string_view string2);
// Puts the folder named by the environment variable varname(1..varlen) into
// dirtext, making it (owner-only) when missing. stat: 0 done, -1 the value
// does not fit dirlen, -2 variable unset, -3 the folder cannot be opened, -4
// it cannot be made (-3 and -4 with the system's text in errtext). A folder
// that cannot be opened writes "dperrno = " and the error number to standard
// output.
void envarc(const char* varname, const std::int32_t& varlen, char* dirtext,
            const std::int32_t& dirlen, std::int32_t& stat, char* errtext,
            const std::int32_t& errlen);

}  // namespace communicate
