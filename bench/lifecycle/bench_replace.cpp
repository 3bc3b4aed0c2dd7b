// A search of GENS generations of N candidates on N workers ("kelp", the
// test worker lifecycle_kelp with a fixed job time), with host DROP_HOST
// taken out of the virtual machine by the master itself at the first result
// of generation DROP_GEN. For each generation, on standard error:
//   gen G live L hosts H wall_ms W
// (L: members alive when it began, after any replacement; H: hosts its jobs
// went to; W: from its start to its last result, replacements included).
//
//   bench_replace GENS N DROP_GEN DROP_HOST
//
// PLASMA_REPLACE_LOST decides whether lost members are replaced, as for any
// master.
#include <pvm3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "communicate/master.h"
#include "communicate/queue_events.h"
#include "records/records.h"

using namespace communicate;

namespace {

class meter : public queue_observer {
 public:
  meter(int drop_gen, std::string drop_host) : drop_gen_(drop_gen), drop_host_(std::move(drop_host)) {}
  void start() { t0_ = queue_clock::now(); }
  void on_event(const queue_event& e) override {
    switch (e.kind) {
      case queue_event_kind::generation_begun:
        live_ = e.live;
        hosts_.clear();
        break;
      case queue_event_kind::job_sent:
      case queue_event_kind::job_resent:
        hosts_.insert(pvm_tidtohost(e.tid));
        break;
      case queue_event_kind::result_in:
        if (e.generation == drop_gen_ && !dropped_) {
          dropped_ = true;
          char* names[1] = {drop_host_.data()};
          int status = 0;
          pvm_delhosts(names, 1, &status);
        }
        break;
      case queue_event_kind::generation_ended: {
        const auto ms = std::chrono::duration<double, std::milli>(queue_clock::now() - t0_).count();
        std::fprintf(stderr, "gen %d live %d hosts %zu wall_ms %.1f\n", e.generation, live_,
                     hosts_.size(), ms);
        break;
      }
      default:
        break;
    }
  }

 private:
  int drop_gen_;
  std::string drop_host_;
  bool dropped_ = false;
  int live_ = 0;
  std::set<int> hosts_;
  queue_clock::time_point t0_;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fputs("usage: bench_replace GENS N DROP_GEN DROP_HOST\n", stderr);
    return 2;
  }
  const int gens = std::atoi(argv[1]);
  const std::int32_t n = std::atoi(argv[2]);
  meter m(std::atoi(argv[3]), argv[4]);
  add_queue_observer(m);
  const name30 exec = name30::from("kelp");
  snd_c = 20;
  x_sp_c(exec, n, 0, 1);
  x_stids(1, exec, exec);
  for (int g = 1; g <= gens; ++g) {
    for (int j = 1; j <= n; ++j)
      for (int p = 1; p <= 20; ++p) r8_frm_p((j - 1) * 20 + p) = p == 2 ? 1000.0 * g + j : p;
    m.start();
    x_cque_c(2, exec, n);
  }
  x_skflg_c(2, exec);
  remove_queue_observer(m);
  records::program_end();
}
