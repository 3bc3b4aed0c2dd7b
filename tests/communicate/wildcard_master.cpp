// Test master: the layer's recv from any task, with any tag, between two
// generations after a member has ended. 2 mortal_worker; in the first generation
// member 1 answers last and then ends. Once its exit notice is here, the master
// sends itself one message (an integer 7, tag 5) and takes the next message
// with recv(-1), writing " recv took=" and the integer on standard output.
// The second generation then runs on member 0 alone. The tests run it as a
// process.
//   wildcard_master take=stop | take=end
// Instead, the master takes the exit notice itself with a plain
// pvm_recv(-1, -1), writes " took tag=" and its tag, and then sends the stop
// notices and ends (take=stop), or ends at once with an error record, its
// group still watched (take=end).
#include <pvm3.h>
#include <unistd.h>

#include <string>

#include "communicate/master.h"
#include "records/records.h"

using namespace communicate;

int main(int argc, char** argv) {
  const std::string take = argc > 1 ? argv[1] : "";
  const name30 exec = name30::from("mortal_worker");
  // mortal_worker's job layout: a, b, delay, mode, the member the mode is for.
  snd_c = 5;
  for (int j = 1; j <= 2; ++j) {
    r8_frm_p((j - 1) * 5 + 1) = j;
    r8_frm_p((j - 1) * 5 + 5) = -1;
  }
  // Job 2, member 1's: answer last (after 300 ms), then end, so that its
  // notice comes after the generation.
  r8_frm_p(8) = 300;
  r8_frm_p(9) = 3;
  r8_frm_p(10) = 1;
  x_sp_c(exec, 2, 0, 1);
  x_stids(1, exec, exec);
  x_cque_c(2, exec, 2);
  r8_frm_p(8) = 0;
  r8_frm_p(9) = 0;

  // The layer's notice tag for ended members (docs/worker-deaths.md).
  int t = 0;
  for (; t < 1000 && pvm_probe(-1, 0x7fff0001) <= 0; ++t) usleep(20000);
  if (t == 1000) {
    records::write_free(6, {"no exit notice came"});
    records::program_end();
  }
  if (take == "take=stop" || take == "take=end") {
    const int bufid = pvm_recv(-1, -1);
    int bytes = 0, tag = 0, src = 0;
    pvm_bufinfo(bufid, &bytes, &tag, &src);
    records::write_free(6, {"took tag=", tag});
    if (take == "take=end") records::end_with(6, {"ERROR wildcard_master: ends here"});
    x_skflg_c(2, exec);
    records::program_end();
  }
  std::int32_t seven = 7, got = 0;
  pvm_initsend(PvmDataDefault);
  pvm_pkint(&seven, 1, 1);
  pvm_send(pvm_mytid(), 5);
  recv(-1);
  upk_i1(got);
  records::write_free(6, {"recv took=", got});

  x_cque_c(2, exec, 2);
  for (int j = 1; j <= 2; ++j) records::write_free(6, {"job", j, r8_frm_c((j - 1) * rcv_c + 1)});
  x_skflg_c(2, exec);
  records::program_end();
}
