// The deaths benchmark: the cost of watching for ended tasks on the normal
// path. One master runs, alternately, a generation through x_cque_c on a
// group of instant_worker (master and workers watch for ended tasks) and a generation
// through an unwatched copy of the queue on a group of instant_worker_plain (bare
// pvm_recv on both sides, as before). Same daemon, same machine, same jobs;
// the alternation spreads the machine's other load over both.
//
//   bench_deaths [GENERATIONS]      (needs PVM_TMP of a running daemon)
//
// Prints, per job count, the median and mean wall-clock time of one
// generation of each, the master's mean processor time per generation, and
// the ratios; then the time of one receive of a message that is already here.
#include <pvm3.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "communicate/master.h"
#include "layer_state.h"
#include "records/records.h"
#include "support/bench_support.h"

using namespace communicate;
using bench::median;
using clk = std::chrono::steady_clock;

namespace {

// The job queue as it was before it watched its members: first hand-out,
// steady phase, final drain, with a bare pvm_recv(-1, tag).
void unwatched_cque(std::int32_t msgtype, const procinfo& g, std::int32_t ipsz) {
  static indexed<std::int32_t, 1, max_jobs> jobline;
  std::int32_t istat = 1, who = 0, jobindex = 0;
  const std::int32_t n = g.nproc;
  jobline.fill(-1);
  auto send = [&](std::int32_t tid, std::int32_t job) {
    const std::int32_t j = (job - 1) * snd_c + 1;
    pvm_initsend(PvmDataDefault);
    pvm_pkint(&istat, 1, 1);
    pvm_pkint(&snd_c, 1, 1);
    pvm_pkdouble(&r8_frm_p(j), snd_c, 1);
    pvm_send(tid, msgtype);
  };
  auto take = [&]() {
    pvm_recv(-1, msgtype);
    pvm_upkint(&who, 1, 1);
    std::int32_t job = 0;
    for (std::int32_t k = 1; k <= ipsz + 1 && k <= max_jobs; ++k)
      if (jobline(k) == who) {
        job = k;
        break;
      }
    if (job == 0) std::abort();
    jobline(job) = -2;
    pvm_upkint(&rcv_c, 1, 1);
    pvm_upkdouble(&r8_frm_c((job - 1) * rcv_c + 1), rcv_c, 1);
  };
  for (std::int32_t i = 0; i < n; ++i) {
    ++jobindex;
    send(g.tids(i), jobindex);
    jobline(jobindex) = i;
  }
  while (jobindex < ipsz) {
    take();
    ++jobindex;
    send(g.tids(who), jobindex);
    jobline(jobindex) = who;
  }
  for (std::int32_t i = 0; i < n; ++i) take();
}

// This process's processor time, in ms: what the master itself spends, apart
// from the time it waits for the workers.
double cpu_ms() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / static_cast<double>(v.size()); }

}  // namespace

int main(int argc, char** argv) {
  const int gens = argc > 1 ? std::atoi(argv[1]) : 200;
  const name30 watched = name30::from("instant_worker"), plain = name30::from("instant_worker_plain");
  const std::int32_t nproc = 48, strt = 0, shft = 1;
  x_sp_c(watched, nproc, strt, shft);
  x_stids(1, watched, watched);
  x_sp_c(plain, nproc, strt, shft);
  x_stids(1, plain, plain);
  const procinfo& plain_group = detail::p_info(findelm(plain));

  snd_c = 20;
  for (int i = 1; i <= 100 * 20; ++i) r8_frm_p(i) = i * 0.5;

  std::printf("%-5s %-10s %10s %10s %14s\n", "jobs", "queue", "median ms", "mean ms", "master cpu ms");
  for (const std::int32_t ipsz : {48, 100}) {
    std::vector<double> wall[2], cpu[2];   // [0] watched, [1] unwatched
    for (int g = 0; g < gens; ++g) {
      // Which of the two goes first alternates, so neither always follows
      // the other's leftovers.
      for (int k = 0; k < 2; ++k) {
        const int which = (g + k) % 2;
        const auto t = clk::now();
        const double c = cpu_ms();
        if (which == 0) x_cque_c(2, watched, ipsz);
        else unwatched_cque(2, plain_group, ipsz);
        cpu[which].push_back(cpu_ms() - c);
        wall[which].push_back(std::chrono::duration<double, std::milli>(clk::now() - t).count());
      }
    }
    const char* names[2] = {"watched", "unwatched"};
    for (int w = 0; w < 2; ++w)
      std::printf("%-5d %-10s %10.3f %10.3f %14.4f\n", ipsz, names[w], median(wall[w]), mean(wall[w]),
                  mean(cpu[w]));
    std::printf("%-5d %-10s %10.3f %10.3f %14.3f\n", ipsz, "ratio", median(wall[0]) / median(wall[1]),
                mean(wall[0]) / mean(wall[1]), mean(cpu[0]) / mean(cpu[1]));
    std::fflush(stdout);
  }

  // The receive alone, without other processes: messages this task has sent
  // itself, taken with a bare pvm_recv and with the watching receive.
  const int self = pvm_mytid(), count = 20000;
  std::int32_t one = 1, exited = 0;
  double per[2];
  for (int k = 0; k < 2; ++k) {
    double took = 0;
    for (int done = 0; done < count; done += 100) {
      for (int i = 0; i < 100; ++i) {
        pvm_initsend(PvmDataDefault);
        pvm_pkint(&one, 1, 1);
        pvm_send(self, 2);
      }
      const auto t = clk::now();
      for (int i = 0; i < 100; ++i) {
        if (k == 0) pvm_recv(-1, 2);
        else detail::receive_or_exit(2, exited);
      }
      took += std::chrono::duration<double, std::micro>(clk::now() - t).count();
    }
    per[k] = took / count;
  }
  std::printf("receive of a message already here: bare %.3f us, watching %.3f us\n", per[0], per[1]);
  x_skflg_c(2, watched);
  x_skflg_c(2, plain);
  records::program_end();
}
