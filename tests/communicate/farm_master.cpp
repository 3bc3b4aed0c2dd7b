// Test master for the paths that end the program: the tests run it as a
// process and check its exit status, standard output and fort.1.
//
//   farm_master spawn EXEC N STRT SHFT   x_sp_c; prints the registered count;
//                                        then stops its workers
//   farm_master shutdown N               spawns N echo_worker, then shutdown
//   farm_master queue N IPSZ [JOB:DELAY:MODE:FORGED ...]
//                                        spawns N echo_worker, runs one queue of
//                                        IPSZ jobs (echo_worker's job layout),
//                                        prints every result, stops them
//   farm_master refuse CASE              x_cque_c / x_skflg_c / x_stids on
//                                        input they must refuse
//   farm_master compname                 prints getcompname's 30 characters
//                                        between brackets
#include <pvm3.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "communicate/master.h"
#include "layer_state.h"
#include "records/records.h"

using namespace communicate;

namespace {

const name30 echo_worker = name30::from("echo_worker");

int arg(char** argv, int i) { return std::atoi(argv[i]); }

void start_farm(std::int32_t n) {
  x_sp_c(echo_worker, n, 0, 1);
  x_stids(1, echo_worker, echo_worker);
}

// A group of n fake members, never spawned: the refusals happen before any
// message would go out.
void register_fake(const char* name, std::int32_t n) {
  static tid_list tids;
  for (int k = 0; k <= 256; ++k) tids(k) = 1000 + k;
  add2p_info(name30::from(name), n, tids);
}

void refuse(const std::string& c) {
  const std::int32_t tag = 2;
  if (c == "unregistered") {
    register_fake("other", 2);
    x_cque_c(tag, echo_worker, 2);
  } else if (c == "skflg_unregistered") {
    x_skflg_c(tag, echo_worker);
  } else if (c == "empty") {
    register_fake("echo_worker", 0);
    x_cque_c(tag, echo_worker, 1);
  } else if (c == "members101") {
    register_fake("echo_worker", 101);
    x_cque_c(tag, echo_worker, 101);
  } else if (c == "jobs101") {
    register_fake("echo_worker", 2);
    x_cque_c(tag, echo_worker, 101);
  } else if (c == "slice") {
    register_fake("echo_worker", 2);
    snd_c = 101;  // 100 jobs of 101 reals need 10100
    x_cque_c(tag, echo_worker, 100);
  } else if (c == "slice_members") {
    register_fake("echo_worker", 100);
    snd_c = 101;  // 1 job asked for, but each of 100 members gets one
    x_cque_c(tag, echo_worker, 1);
  } else if (c == "negative_snd_c") {
    register_fake("echo_worker", 2);
    snd_c = -1;
    x_cque_c(tag, echo_worker, 2);
  } else if (c == "stids_one_optional") {
    register_fake("echo_worker", 2);
    x_stids(1, echo_worker, echo_worker, 0, std::nullopt);
  } else if (c == "stids_unregistered") {
    register_fake("echo_worker", 2);
    x_stids(1, name30::from("nobody"), echo_worker);
  } else if (c == "stids_index") {
    register_fake("echo_worker", 2);
    x_stids(1, echo_worker, echo_worker, 2, 0);
  } else if (c == "spawn_258") {
    x_sp_c(echo_worker, 258, 0, 1);
  } else if (c == "add2p_258") {
    register_fake("echo_worker", 258);
    std::printf("nproc=%d\n", get_nproc(echo_worker));
    std::fflush(stdout);
    return;
  }
  records::write_free(6, {"returned"});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const std::string mode = argv[1];
  if (mode == "spawn" && argc == 6) {
    const name30 exec = name30::from(argv[2]);
    const std::int32_t n = arg(argv, 3);
    x_sp_c(exec, n, arg(argv, 4), arg(argv, 5));
    records::write_free(6, {"registered", get_nproc(exec)});
    if (n > 0) {
      x_stids(1, exec, exec);
      x_skflg_c(2, exec);
    }
  } else if (mode == "shutdown" && argc == 3) {
    const std::int32_t n = arg(argv, 2);
    x_sp_c(echo_worker, n, 0, 1);
    shutdown(n, detail::p_info(findelm(echo_worker)).tids);
  } else if (mode == "queue" && argc >= 4) {
    const std::int32_t n = arg(argv, 2), ipsz = arg(argv, 3);
    start_farm(n);
    snd_c = 5;
    for (int j = 1; j <= std::max(ipsz, n); ++j) {
      r8_frm_p((j - 1) * 5 + 1) = j;
      r8_frm_p((j - 1) * 5 + 2) = 1000 + j;
    }
    for (int i = 4; i < argc; ++i) {
      int job = 0, delay = 0, m = 0, forged = 0;
      if (std::sscanf(argv[i], "%d:%d:%d:%d", &job, &delay, &m, &forged) < 3) return 2;
      r8_frm_p((job - 1) * 5 + 3) = delay;
      r8_frm_p((job - 1) * 5 + 4) = m;
      r8_frm_p((job - 1) * 5 + 5) = forged;
    }
    x_cque_c(2, echo_worker, ipsz);
    for (int j = 1; j <= ipsz; ++j)
      records::write_free(6, {"job", j, r8_frm_c((j - 1) * rcv_c + 1), r8_frm_c((j - 1) * rcv_c + 2)});
    x_skflg_c(2, echo_worker);
  } else if (mode == "compname") {
    name30 h;
    getcompname(h);
    std::printf("[%.30s]\n", h.c);
    return 0;
  } else if (mode == "refuse" && argc == 3) {
    refuse(argv[2]);
  } else {
    return 2;
  }
  records::program_end();
}
