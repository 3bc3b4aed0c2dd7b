// Test worker of the deaths tests, speaking through the layer's worker side.
// It works in a folder of its own, w<task id> in the daemon's working folder,
// so that its unit 1 (fort.1, where the layer writes) is its own.
//
// Job reals: [1] a, [2] b, [3] delay in ms before anything else, [4] mode,
// [5] the member index the mode is meant for (-1: every member).
// Modes: 0 answer; 1 exit at once, without answering and without leaving
// PVM; 2 the same through SIGKILL; 3 answer, then leave PVM and end; 4 the
// delay is that member's alone (a slow member), the others answer at once.
// Result reals: a, b. They do not depend on the member, so a job that goes
// out again gives the same result on any member.
// MORTAL_WORKER_WAIT (passed through PVM_EXPORT) = x_rflg_p, x_riflg_p or recv: after
// the task-id list the worker waits in that receive from its parent instead
// of taking jobs.
// MORTAL_WORKER_AFTER_STOP (passed the same way): after its stop notice the worker
// waits (at most 20 s) until its parent has ended, then counts the messages
// left in its queue with a plain wildcard receive and writes " left over="
// and the count to its unit 1.
#include <pvm3.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "communicate/communicate.h"
#include "records/records.h"

using namespace communicate;

int main() {
  const std::string own = "w" + std::to_string(pvm_mytid());
  if (mkdir(own.c_str(), 0755) != 0 || chdir(own.c_str()) != 0) _exit(2);

  const name30 exec = name30::from("mortal_worker");
  x_rtids_p(1, exec);
  if (const char* wait = std::getenv("MORTAL_WORKER_WAIT")) {
    const std::string w = wait;
    std::int32_t flag = 0;
    if (w == "x_rflg_p") x_rflg_p(3, flag);
    if (w == "x_riflg_p") x_riflg_p(3);
    if (w == "recv") {
      tid_list parent{};
      parent(0) = pvm_parent();
      const name30 group = name30::from("parent");
      add2p_info(group, 1, parent);
      recv(3, group, 0);
    }
  }
  std::int32_t istat = 1;
  for (;;) {
    x_rdat_p(2, istat);
    if (istat == 0) break;
    const double a = r8_frm_p(1), b = r8_frm_p(2);
    const int delay_ms = static_cast<int>(r8_frm_p(3));
    const int mode = static_cast<int>(r8_frm_p(4));
    const int meant_for = static_cast<int>(r8_frm_p(5));
    const bool mine = meant_for == -1 || meant_for == get_me();
    if (delay_ms > 0 && (mode != 4 || mine)) usleep(delay_ms * 1000);
    if (mine && mode == 1) {
      records::fbuff();
      _exit(1);
    }
    if (mine && mode == 2) {
      records::fbuff();
      raise(SIGKILL);
    }
    r8_frm_c(1) = a;
    r8_frm_c(2) = b;
    snd_p = 2;
    x_sdat_p(2);
    if (mine && mode == 3) break;
  }
  if (istat == 0 && std::getenv("MORTAL_WORKER_AFTER_STOP") != nullptr) {
    for (int t = 0; t < 1000 && pvm_pstat(pvm_parent()) == PvmOk; ++t) usleep(20000);
    std::int32_t left = 0;
    while (pvm_nrecv(-1, -1) > 0) ++left;
    records::write_free(1, {"left over=", left});
  }
  pvm_exit();
  records::program_end();
}
