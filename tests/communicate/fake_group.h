// A fake of the master's group operations (group_ops.h) for daemon-free
// tests: a virtual machine of named hosts, each with tasks already running,
// that starts tasks by handing out ids and writes every call it gets as a
// line of `calls`:
//   spawn <program> <host> <count>
//   spawn <program> * <count>     (without a host: spread over the hosts)
//   list <first id>..<last id> (<n>) to <count> tag <tag>
//   list-to <tid> (<n>) tag <tag>
//   stop <tid> tag <tag>
//   kill <tid>
#pragma once

#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "group_ops.h"

namespace test_support {

class fake_group final : public communicate::detail::group_ops {
 public:
  struct host {
    std::string name;
    std::int32_t running = 0;        // tasks on its daemon before ours
    std::int32_t refuse_code = 0;    // nonzero: every spawn there fails with it
  };
  std::vector<host> vm;
  std::vector<std::string> calls;
  std::map<std::int32_t, std::size_t> where;   // running task id -> index into vm
  std::vector<std::int32_t> started, killed, stopped;
  // Where a request without a host puts its tasks: slot i on host
  // spread_to[i % size], and on every host in turn when empty (as PVM's
  // daemon does).
  std::vector<std::size_t> spread_to;

  // This machine's name, as the master finds it.
  static std::string own_name() {
    char n[256] = {};
    gethostname(n, sizeof n - 1);
    return n;
  }

  std::int32_t join() override { return 0x40000; }

  std::int32_t hosts(std::vector<communicate::detail::vm_host>& out) override {
    out.clear();
    for (std::size_t h = 0; h < vm.size(); ++h)
      out.push_back({dtid(h), communicate::name30::from(vm[h].name)});
    return 0;
  }

  std::int32_t tasks_on(std::int32_t d) override {
    for (std::size_t h = 0; h < vm.size(); ++h)
      if (dtid(h) == d) return vm[h].running + count_on(h);
    return -1;
  }

  std::int32_t spawn(const char* program, const char* at, std::int32_t count,
                     std::int32_t* tids) override {
    calls.push_back("spawn " + std::string(program) + " " + at + " " + std::to_string(count));
    for (std::size_t h = 0; h < vm.size(); ++h) {
      if (vm[h].name != at) continue;
      std::int32_t started_here = 0;
      for (std::int32_t i = 0; i < count; ++i) started_here += (tids[i] = start_on(h)) > 0;
      return started_here;
    }
    return -2;  // PvmBadParam: no such host
  }

  std::int32_t spawn_anywhere(const char* program, std::int32_t count,
                              std::int32_t* tids) override {
    calls.push_back("spawn " + std::string(program) + " * " + std::to_string(count));
    for (std::int32_t i = 0; i < count; ++i) {
      const std::size_t h =
          spread_to.empty() ? std::size_t(i) % vm.size() : spread_to[std::size_t(i) % spread_to.size()];
      tids[i] = start_on(h);
    }
    return count;
  }

  std::int32_t host_of(std::int32_t tid) override { return tid & ~0x3ffff; }

  std::int32_t send_list(std::span<const std::int32_t> list, std::span<const std::int32_t> to,
                         std::int32_t tag) override {
    calls.push_back("list " + range(list) + " to " + std::to_string(to.size()) + " tag " +
                    std::to_string(tag));
    return 0;
  }
  std::int32_t send_list_to(std::span<const std::int32_t> list, std::int32_t to,
                            std::int32_t tag) override {
    calls.push_back("list-to " + std::to_string(to) + " (" + std::to_string(list.size()) +
                    ") tag " + std::to_string(tag));
    return 0;
  }
  std::int32_t send_stop(std::int32_t tid, std::int32_t tag) override {
    calls.push_back("stop " + std::to_string(tid) + " tag " + std::to_string(tag));
    stopped.push_back(tid);
    return 0;
  }
  std::int32_t kill(std::int32_t tid) override {
    calls.push_back("kill " + std::to_string(tid));
    killed.push_back(tid);
    where.erase(tid);
    return 0;
  }

  static std::int32_t dtid(std::size_t h) { return std::int32_t(h + 1) << 18; }

 private:
  // A task of host h: its id, or the host's refuse code.
  std::int32_t start_on(std::size_t h) {
    if (vm[h].refuse_code != 0) return vm[h].refuse_code;
    const std::int32_t tid = dtid(h) + std::int32_t(++serial_[h]);
    where[tid] = h;
    started.push_back(tid);
    return tid;
  }
  std::int32_t count_on(std::size_t h) const {
    std::int32_t c = 0;
    for (const auto& [tid, at] : where) c += at == h ? 1 : 0;
    return c;
  }
  static std::string range(std::span<const std::int32_t> list) {
    if (list.empty()) return "(0)";
    return std::to_string(list.front()) + ".." + std::to_string(list.back()) + " (" +
           std::to_string(list.size()) + ")";
  }
  std::map<std::size_t, std::int64_t> serial_;
};

}  // namespace test_support
