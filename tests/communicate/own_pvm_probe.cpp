// A program of one's own that opens a farm on the PVM it chooses, as
// own_pvm_test runs it: it prints whether the farm works on a daemon of its
// own (PVM_VMID set while it is open), the answers or the farm_error, and
// whether PVM_VMID is back as it was once the farm is closed.
//
//   own_pvm_probe auto|running|private PROGRAM [hang]
//   own_pvm_probe fork PROGRAM
//
// hang   a batch that rule_worker never answers; once every job is out the
//        file "waiting" is made in the working folder, so that a test can
//        kill this process mid-batch
// fork   a private daemon (own_pvm.h) joined by this process; a forked child
//        lets go of its copy of it and ends; then this process says whether
//        its daemon still answers, and lets go of it
#include <pvm3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "communicate/farm.h"
#include "own_pvm.h"

namespace {

const char* vmid() { return std::getenv("PVM_VMID") != nullptr ? "set" : "none"; }

int forked(const std::string& program) {
  auto own = communicate::detail::own_pvm::start(program);
  if (pvm_mytid() < 0) return std::printf("cannot join\n"), 0;
  const pid_t child = fork();
  if (child == 0) {
    own.reset();
    _exit(0);
  }
  int status = 0;
  waitpid(child, &status, 0);
  int nhost = 0, narch = 0;
  pvmhostinfo* hosts = nullptr;
  std::printf("%s\n", pvm_config(&nhost, &narch, &hosts) >= 0 ? "answers" : "gone");
  own.reset();
  std::printf("released, vmid %s\n", vmid());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string choice = argv[1];
  if (choice == "fork") {
    try {
      return forked(argv[2]);
    } catch (const communicate::farm_error& e) {
      std::printf("farm_error: %s\n", e.what());
      return 0;
    }
  }
  communicate::farm_options o;
  o.program = argv[2];
  o.workers = 2;
  o.pvm = choice == "auto"      ? communicate::pvm_choice::automatic
          : choice == "private" ? communicate::pvm_choice::private_daemon
                                : communicate::pvm_choice::running;
  std::vector<double> x{1.0, 2.0, 3.0, 4.0};
  bool told = false;
  if (argc > 3 && std::string(argv[3]) == "hang") {
    x = {-3.0, 0.0, -3.0, 1.0};
    o.interrupted = [&told] {
      if (!told) std::ofstream("waiting").put('\n');
      told = true;
      return false;
    };
    o.interrupt_period = std::chrono::milliseconds(10);
  }
  try {
    communicate::farm f(o);
    std::printf("vmid %s\n", vmid());
    std::fflush(stdout);
    const auto r = f.evaluate(x, 2);
    std::printf("ok");
    for (const double v : r.reals) std::printf(" %g", v);
    std::printf("\n");
  } catch (const communicate::farm_error& e) {
    std::printf("farm_error: %s\n", e.what());
  }
  std::printf("vmid after %s\nalive\n", vmid());
  return 0;
}
