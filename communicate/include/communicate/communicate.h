// The message-passing layer shared by the master and its worker programs:
// layer state and process-group registry, spawning, task-id distribution,
// the job protocol and queue, group-wide messages, typed message assembly,
// and task start-up with a per-task output file.
//
// Every process holds one instance of the layer state. Names of groups,
// executables and hosts are 30-character blank-padded fields.
#pragma once

#include <cstdint>
#include <optional>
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

// ---- Registry ---------------------------------------------------------------
struct procinfo {
  name30 exec;
  std::int32_t status;
  std::int32_t nproc;
  tid_list tids;
};

void initp_info();
// Index 1..50 of the first free entry; 0 (after an error record) when full.
std::int32_t newelm();
// Index 1..50 of the first entry named exec; 0 (after an error record) when
// there is none. Callers take 0 to mean "no such group".
std::int32_t findelm(const name30& exec);
void add2p_info(const name30& exec, const std::int32_t& nproc, const tid_list& tids);

std::int32_t get_nproc(const name30& exec);
std::int32_t get_me();
std::int32_t get_mytid();
fixed_text<10> get_cmytid();

// ---- Spawning ---------------------------------------------------------------
// This machine's host name, blank-padded to width; "error" if the query fails
// or the name does not fit with its terminating zero.
void getcompname(char* name, const std::int32_t& width);
template <int N>
void getcompname(fixed_text<N>& name) {
  getcompname(name.c, N);
}
void cmpshft(host_list& array, const std::int32_t& ishft, const std::int32_t& ncomp);
[[noreturn]] void shutdown(const std::int32_t& nproc, const tid_list& tids);
void x_sp_c(const name30& exec, const std::int32_t& nproc, const std::int32_t& strt,
            const std::int32_t& shft);

// ---- Task-id distribution ---------------------------------------------------
void x_stids(const std::int32_t& msgtype, const name30& whosinfo, const name30& where);
void x_stids(const std::int32_t& msgtype, const name30& whosinfo, const name30& where,
             std::optional<std::int32_t> itm_info, std::optional<std::int32_t> itm_where);
void x_rtids_p(const std::int32_t& msgtype, const name30& exec);

// ---- Job protocol and queue -------------------------------------------------
void x_cque_c(const std::int32_t& msgtype, const name30& exec, const std::int32_t& ipsz);
void x_skflg_c(const std::int32_t& msgtype, const name30& exec);
void x_rdat_p(const std::int32_t& msgtype, std::int32_t& istat);
void x_sdat_p(const std::int32_t& msgtype);

// ---- Group-wide data and flag messages --------------------------------------
void x_sdat_c(const std::int32_t& msgtype, const name30& exec, const std::int32_t& istat);
void x_rdat_c(const std::int32_t& msgtype, const name30& exec);
void x_sflg_c(const std::int32_t& msgtype, const name30& exec, const std::int32_t& flg);
void x_riflg_c(const std::int32_t& msgtype, const name30& exec);
void x_rflg_p(const std::int32_t& msgtype, std::int32_t& flg);
void x_riflg_p(const std::int32_t& msgtype);
void x_siflg_p(const std::int32_t& msgtype);

// ---- Typed message assembly -------------------------------------------------
// Arrays and texts are passed as spans so that a count or stride reaching past
// the caller's storage is refused rather than read or written.
void pk_i1(const std::int32_t& i);
void pk_r1(const double& r);
void pk_c1(std::string_view c);
void pk_in(std::span<const std::int32_t> i, const std::int32_t& n, const std::int32_t& strd = 1);
void pk_rn(std::span<const double> r, const std::int32_t& n, const std::int32_t& strd = 1);
void pk_cn(std::string_view c, const std::int32_t& n, const std::int32_t& strd = 1);

void destin(const std::int32_t& msgtype, const name30& prcn);
void destin(const std::int32_t& msgtype, const name30& prcn, const std::int32_t& ip);

void recv(const std::int32_t& msgtype);
void recv(const std::int32_t& msgtype, const name30& prcn);
void recv(const std::int32_t& msgtype, const name30& prcn, const std::int32_t& ip);
// The general form with both optional arguments; a member index without a
// group name is the "recv logic falure" case.
void recv(const std::int32_t& msgtype, const name30* prcn, const std::int32_t* ip);

void upk_i1(std::int32_t& i);
void upk_r1(double& r);
void upk_c1(std::span<char> c);
void upk_in(std::span<std::int32_t> i, std::int32_t& n);
void upk_rn(std::span<double> r, std::int32_t& n);
void upk_cn(std::span<char> c, std::int32_t& n);

// ---- Task start-up ----------------------------------------------------------
void myinit(const name30& exec, const name30& parent, const fixed_text<70>& envstring);
void openf(const std::int32_t& unitnum, const name30& ctemp, const fixed_text<70>& envstring);
fixed_text<100> dir(std::string_view string1, std::string_view string2);
void envarc(const char* varname, const std::int32_t& varlen, char* dirtext,
            const std::int32_t& dirlen, std::int32_t& stat, char* errtext,
            const std::int32_t& errlen);

}  // namespace communicate
