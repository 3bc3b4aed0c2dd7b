// The layer's C face (communicate_c.h): each function turns C strings into
// the layer's blank-padded fields and pointers into spans, and calls the
// operation of the same name. The Fortran module calls these too. The faces
// of the master's calls (x_sp_c, x_stids, x_cque_c, x_skflg_c, cmpshft) are
// in the master's library (master_c.cpp).
#include "communicate/communicate_c.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>

#include "communicate/communicate.h"
#include "records/records.h"

using namespace communicate;

namespace {

// A null pointer becomes an empty view, since building a string_view from null is undefined;
// through name and name70 a null string therefore ends up as an empty field.
std::string_view text(const char* s) { return s == nullptr ? std::string_view{} : s; }
name30 name(const char* s) { return name30::from(text(s)); }
fixed_text<70> name70(const char* s) { return fixed_text<70>::from(text(s)); }

// Negative counts become 0 before the cast, which would otherwise turn -1 into the largest size_t
// and give a span over all of memory.
std::size_t count(std::int32_t n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

// A task-id list from the caller's first nproc ids (at most a list's worth).
tid_list tids_of(std::int32_t nproc, const std::int32_t* tids) {
  // The braces zero the whole list, so the places past the copied ids, or all of them when tids is
  // null, hold 0.
  tid_list list{};
  if (tids != nullptr)
    std::copy_n(tids, std::min<std::size_t>(count(nproc), tid_list::size), list.data());
  return list;
}

// Writes exactly N characters and adds no terminating null, so the caller's buffer must have room
// for N and must not be read as a C string. N comes from the field's type; an array size in a C
// parameter list is not checked by the compiler.
template <int N>
void copy_out(const fixed_text<N>& t, char* out) {
  std::memcpy(out, t.c, N);
}

}  // namespace

extern "C" {

void cm_initp_info() { initp_info(); }
std::int32_t cm_newelm() { return newelm(); }
std::int32_t cm_findelm(const char* exec) { return findelm(name(exec)); }
void cm_add2p_info(const char* exec, std::int32_t nproc, const std::int32_t* tids) {
  // A count the registry cannot hold reads no id: the layer refuses it with
  // its record, whatever the caller's list holds.
  add2p_info(name(exec), nproc, tids_of(nproc <= tid_list::size ? nproc : 0, tids));
}
std::int32_t cm_get_nproc(const char* exec) { return get_nproc(name(exec)); }
std::int32_t cm_get_me() { return get_me(); }
std::int32_t cm_get_mytid() { return get_mytid(); }
void cm_get_cmytid(char cmytid[10]) { copy_out(get_cmytid(), cmytid); }

// The parameter hides the helper name() here; the buffer and its width go on as they are, with no
// conversion.
void cm_getcompname(char* name, std::int32_t width) { getcompname(name, width); }
// Unlike cm_add2p_info, a count above the list's size still copies the first tid_list::size ids,
// and nproc itself is passed on unchanged.
void cm_shutdown(std::int32_t nproc, const std::int32_t* tids) {
  shutdown(nproc, tids_of(nproc, tids));
}

void cm_x_rtids_p(std::int32_t msgtype, const char* exec) { x_rtids_p(msgtype, name(exec)); }

// istat is dereferenced here, so it must not be null; the same holds for the other single-value
// outputs below, such as flg, i and r.
void cm_x_rdat_p(std::int32_t msgtype, std::int32_t* istat) { x_rdat_p(msgtype, *istat); }
void cm_x_sdat_p(std::int32_t msgtype) { x_sdat_p(msgtype); }

void cm_x_sdat_c(std::int32_t msgtype, const char* exec, std::int32_t istat) {
  x_sdat_c(msgtype, name(exec), istat);
}
void cm_x_rdat_c(std::int32_t msgtype, const char* exec) { x_rdat_c(msgtype, name(exec)); }
void cm_x_sflg_c(std::int32_t msgtype, const char* exec, std::int32_t flg) {
  x_sflg_c(msgtype, name(exec), flg);
}
void cm_x_riflg_c(std::int32_t msgtype, const char* exec) { x_riflg_c(msgtype, name(exec)); }
void cm_x_rflg_p(std::int32_t msgtype, std::int32_t* flg) { x_rflg_p(msgtype, *flg); }
void cm_x_riflg_p(std::int32_t msgtype) { x_riflg_p(msgtype); }
void cm_x_siflg_p(std::int32_t msgtype) { x_siflg_p(msgtype); }

void cm_pk_i1(std::int32_t i) { pk_i1(i); }
void cm_pk_r1(double r) { pk_r1(r); }
// The length comes from clen, not from a terminator, so c may hold blanks or nulls; a clen of 0 or
// less gives an empty text.
void cm_pk_c1(const char* c, std::int32_t clen) { pk_c1({c, count(clen)}); }
// size is the extent of the caller's array and only sets the span: 10 gives ten elements, -1 none.
// n and strd are passed on unclamped.
void cm_pk_in(const std::int32_t* i, std::int32_t size, std::int32_t n, std::int32_t strd) {
  pk_in({i, count(size)}, n, strd);
}
void cm_pk_rn(const double* r, std::int32_t size, std::int32_t n, std::int32_t strd) {
  pk_rn({r, count(size)}, n, strd);
}
void cm_pk_cn(const char* c, std::int32_t clen, std::int32_t n, std::int32_t strd) {
  pk_cn({c, count(clen)}, n, strd);
}
// A null ip selects the overload without an instance argument, so C callers can leave it out; 0 is
// a value like any other and is passed on.
void cm_destin(std::int32_t msgtype, const char* prcn, const std::int32_t* ip) {
  if (ip == nullptr)
    destin(msgtype, name(prcn));
  else
    destin(msgtype, name(prcn), *ip);
}
void cm_recv(std::int32_t msgtype, const char* prcn, const std::int32_t* ip) {
  // Made as a local so that its address stays valid during the call. A null prcn is passed on as a
  // null pointer, while an empty string gives a pointer to an empty name; cm_destin makes no such
  // distinction.
  const name30 group = name(prcn);
  recv(msgtype, prcn == nullptr ? nullptr : &group, ip);
}
void cm_upk_i1(std::int32_t* i) { upk_i1(*i); }
void cm_upk_r1(double* r) { upk_r1(*r); }
void cm_upk_c1(char* c, std::int32_t clen) { upk_c1({c, count(clen)}); }
// The values go straight into the caller's array, whose extent is size; n is a separate pointer
// and must not be null even when size is 0.
void cm_upk_in(std::int32_t* i, std::int32_t size, std::int32_t* n) {
  upk_in({i, count(size)}, *n);
}
void cm_upk_rn(double* r, std::int32_t size, std::int32_t* n) { upk_rn({r, count(size)}, *n); }
void cm_upk_cn(char* c, std::int32_t clen, std::int32_t* n) { upk_cn({c, count(clen)}, *n); }

void cm_myinit(const char* exec, const char* parent, const char* envstring) {
  myinit(name(exec), name(parent), name70(envstring));
}
void cm_openf(std::int32_t unitnum, const char* ctemp, const char* envstring) {
  openf(unitnum, name(ctemp), name70(envstring));
}
// The two strings are passed at their full length, not cut to a fixed field; only the result has a
// fixed width, and path receives it through copy_out.
void cm_dir(const char* string1, const char* string2, char path[100]) {
  copy_out(dir(text(string1), text(string2)), path);
}
void cm_envarc(const char* varname, std::int32_t varlen, char* dirtext, std::int32_t dirlen,
               std::int32_t* stat, char* errtext, std::int32_t errlen) {
  envarc(varname, varlen, dirtext, dirlen, *stat, errtext, errlen);
}

// Goes to the record layer, not to communicate; bench/python/c_search.c calls it once after its
// last cm_subfort, just before it returns.
void cm_fbuff() { records::fbuff(); }

}  // extern "C"
