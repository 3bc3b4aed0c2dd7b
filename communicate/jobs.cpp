// The job protocol: the master's dynamic job queue x_cque_c and stop notice
// x_skflg_c, and the worker's x_rdat_p and x_sdat_p.
//
// Job message:    flag (nonzero), count, count reals
// Stop notice:    flag 0
// Result message: sender's member index, count, count reals
#include <pvm3.h>

#include <algorithm>

#include "communicate/communicate.h"
#include "communicate/layer_state.h"
#include "records/records.h"

namespace communicate {

using namespace detail;

namespace {

// jobline(job): -1 not handed out, member index while outstanding, -2 done.
constexpr std::int32_t not_sent = -1;
constexpr std::int32_t done = -2;
indexed<std::int32_t, 1, max_jobs> jobline;

// The queue's failures are reported on standard output, like its traps.
[[noreturn]] void queue_error(std::initializer_list<records::item> items) {
  records::write_free(6, items);
  records::fbuff();
  records::program_end();
}

[[noreturn]] void worker_error(std::initializer_list<records::item> items) {
  records::write_free(1, items);
  records::fbuff();
  records::program_end();
}

// The group's entry, or the end of the program when there is none.
const procinfo& group(const name30& exec, const char* who_asks) {
  const std::int32_t ip = findelm(exec);
  if (ip == 0) queue_error({"ERROR ", who_asks, ": group not registered ", exec});
  return p_info(ip);
}

// Job jobindex (1-based) goes out straight from its slice of r8_frm_p.
void send_job(const std::int32_t& msgtype, std::int32_t tid, std::int32_t jobindex) {
  static std::int32_t istat = 1;
  const std::int32_t j = (jobindex - 1) * snd_c + 1;
  info = pvm_initsend(PvmDataDefault);
  info = pvm_pkint(&istat, 1, 1);
  info = pvm_pkint(&snd_c, 1, 1);
  info = pvm_pkdouble(r8_frm_p.data() + (j - 1), snd_c, 1);
  info = pvm_send(tid, msgtype);
}

// The job whose result member `who` carries: the first entry among
// 1..ipsz+1 that names the member; 0 when none does. Entries past the
// table's end and negative indices (the table's own markers) never match.
std::int32_t job_of(std::int32_t who, std::int32_t ipsz) {
  if (who < 0) return 0;
  const std::int32_t last = std::min(ipsz + 1, max_jobs);
  for (std::int32_t k = 1; k <= last; ++k)
    if (jobline(k) == who) return k;
  return 0;
}

enum class phase { steady, drain };

// Takes the next result from any member with tag msgtype and stores it in its
// job's slot of r8_frm_c; sets who and rcv_c. A result that matches no
// outstanding job ends the program with the phase's trap record.
void take_result(const std::int32_t& msgtype, std::int32_t ipsz, phase ph) {
  info = pvm_recv(-1, msgtype);
  if (info < 0) queue_error({"ERROR x_cque_c: receive failed info=", info});
  info = pvm_upkint(&who, 1, 1);

  const std::int32_t job = job_of(who, ipsz);
  if (job == 0) {
    if (ph == phase::steady) queue_error({"ERROR TRAP1: x_cdat_c k=", ipsz + 1});
    queue_error({"ERROR TRAP2: x_cdat_c who=", who});
  }
  jobline(job) = done;

  info = pvm_upkint(&rcv_c, 1, 1);
  if (rcv_c < 0 || static_cast<long long>(job) * rcv_c > buffer_reals)
    queue_error({"ERROR x_cque_c: result past r8_frm_c job=", job, " rcv_c=", rcv_c});
  const std::int32_t j = (job - 1) * rcv_c + 1;
  info = pvm_upkdouble(r8_frm_c.data() + (j - 1), rcv_c, 1);
}

}  // namespace

void x_cque_c(const std::int32_t& msgtype, const name30& exec, const std::int32_t& ipsz) {
  const procinfo& g = group(exec, "x_cque_c");
  const std::int32_t n = g.nproc;

  // Refused before the first send: cases that would wait for ever or reach
  // past jobline or r8_frm_p.
  if (n < 1) queue_error({"ERROR x_cque_c: empty group ", exec});
  if (n > max_jobs || ipsz > max_jobs)
    queue_error({"ERROR x_cque_c: over 100 jobs or members ipsz=", ipsz, " nproc=", n});
  const std::int32_t jobs_sent = std::max(ipsz, n);
  if (snd_c < 0 || static_cast<long long>(jobs_sent) * snd_c > buffer_reals)
    queue_error({"ERROR x_cque_c: jobs past r8_frm_p snd_c=", snd_c, " jobs=", jobs_sent});

  jobline.fill(not_sent);
  std::int32_t jobindex = 0;

  // First hand-out: member i gets job i+1, whatever ipsz is.
  for (std::int32_t i = 0; i < n; ++i) {
    ++jobindex;
    send_job(msgtype, g.tids(i), jobindex);
    jobline(jobindex) = i;
  }

  // Steady phase: the member whose result has just arrived gets the next job.
  while (jobindex < ipsz) {
    take_result(msgtype, ipsz, phase::steady);
    ++jobindex;
    send_job(msgtype, g.tids(who), jobindex);
    jobline(jobindex) = who;
  }

  // Final drain: the last result of every member.
  for (std::int32_t i = 1; i <= n; ++i) take_result(msgtype, ipsz, phase::drain);
}

void x_skflg_c(const std::int32_t& msgtype, const name30& exec) {
  const procinfo& g = group(exec, "x_skflg_c");
  std::int32_t istat = 0;
  for (std::int32_t i = 0; i < g.nproc; ++i) {
    info = pvm_initsend(PvmDataDefault);
    info = pvm_pkint(&istat, 1, 1);
    info = pvm_send(g.tids(i), msgtype);
    records::write_free(6, {"Kill notice from proc =", i, " has been sent!"});
  }
}

void x_rdat_p(const std::int32_t& msgtype, std::int32_t& istat) {
  info = pvm_recv(mptid, msgtype);
  if (info < 0) {
    // The parent's daemon is gone: no job can come any more, so the worker
    // is told to stop instead of spinning on failed receives.
    records::write_free(1, {"ERROR x_rdat_p: receive failed info=", info});
    records::fbuff();
    istat = 0;
    return;
  }
  info = pvm_upkint(&istat, 1, 1);
  if (istat == 0) return;
  std::int32_t count = 0;
  info = pvm_upkint(&count, 1, 1);
  if (count < 0 || count > buffer_reals)
    worker_error({"ERROR x_rdat_p: count out of range", count});
  rcv_p = count;
  info = pvm_upkdouble(r8_frm_p.data(), rcv_p, 1);
}

void x_sdat_p(const std::int32_t& msgtype) {
  if (snd_p < 0 || snd_p > buffer_reals) worker_error({"ERROR x_sdat_p: snd_p out of range", snd_p});
  info = pvm_initsend(PvmDataDefault);
  info = pvm_pkint(&me, 1, 1);
  info = pvm_pkint(&snd_p, 1, 1);
  info = pvm_pkdouble(r8_frm_c.data(), snd_p, 1);
  info = pvm_send(mptid, msgtype);
}

}  // namespace communicate
