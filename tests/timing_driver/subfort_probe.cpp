// Calls subfort as a genetic-search driver would, with a candidate list of the
// test's choosing, so that the evaluator's checks and reports can be run as a
// process:
//   subfort_probe MAXGEN IPOPSIZE CALLS [G:C=T,D ...]
// IPOPSIZE is one size, or a comma-separated list of sizes for calls 1, 2, ...
// (the last one holds for the calls after it).
// Each of the CALLS calls passes candidates (1, c) for c = 1..IPOPSIZE, except
// that G:C=T,D sets candidate C of call G (or of every call when G is '*') to
// temperature index T and density index D (any reals strtod reads, nan too);
// C may be '*' too, for every candidate of the call.
// Ends through the record layer's normal end, as the program does.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "records/records.h"
#include "timing_driver/timing_driver.h"

namespace {

struct change {
  int call;  // 0: every call
  int candidate;
  double t, d;
};

timing_driver::real_list listin{};
timing_driver::real_list plistout{};
change changes[64];
std::int32_t sizes[64];

bool parse(const char* s, change& c) {
  const char* colon = std::strchr(s, ':');
  const char* eq = std::strchr(s, '=');
  const char* comma = std::strchr(s, ',');
  if (!colon || !eq || !comma || !(colon < eq && eq < comma)) return false;
  c.call = s[0] == '*' ? 0 : std::atoi(s);
  c.candidate = colon[1] == '*' ? 0 : std::atoi(colon + 1);  // 0: every candidate
  c.t = std::strtod(eq + 1, nullptr);
  c.d = std::strtod(comma + 1, nullptr);
  return c.candidate >= 0 && c.candidate <= 5000;
}

}  // namespace

int main(int argc, char** argv) {
  const int nchanges = argc - 4;
  if (argc < 4 || nchanges > 64) {
    std::fputs("usage: subfort_probe MAXGEN IPOPSIZE CALLS [G:C=T,D ...]\n", stderr);
    return 2;
  }
  for (int a = 0; a < nchanges; ++a) {
    if (!parse(argv[4 + a], changes[a])) {
      std::fprintf(stderr, "subfort_probe: bad change %s\n", argv[4 + a]);
      return 2;
    }
  }
  const std::int32_t maxgen = std::atoi(argv[1]);
  int nsizes = 0;
  for (const char* p = argv[2]; nsizes < 64; ++p) {
    sizes[nsizes++] = std::atoi(p);
    p = std::strchr(p, ',');
    if (!p) break;
  }
  const int calls = std::atoi(argv[3]);
  const std::int32_t unused = 0;
  for (int g = 1; g <= calls; ++g) {
    const std::int32_t ipopsize = sizes[std::min(g, nsizes) - 1];
    listin.fill(0.0);
    for (int c = 1; c <= ipopsize && c <= 5000; ++c) {
      listin(2 * c - 1) = 1.0;
      listin(2 * c) = c;
    }
    for (int a = 0; a < nchanges; ++a) {
      if (changes[a].call != 0 && changes[a].call != g) continue;
      const int first = changes[a].candidate == 0 ? 1 : changes[a].candidate;
      const int last = changes[a].candidate == 0 ? std::min(ipopsize, 5000) : first;
      for (int c = first; c <= last; ++c) {
        listin(2 * c - 1) = changes[a].t;
        listin(2 * c) = changes[a].d;
      }
    }
    timing_driver::subfort(maxgen, ipopsize, unused, unused, listin, plistout);
  }
  records::program_end();
}
