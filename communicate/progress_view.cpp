// The progress display's texts (progress_view.h).
#include "progress_view.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

namespace communicate::progress_view {

namespace {

// time_left divides by the computed count, so this minimum also keeps that divisor from being
// zero.
constexpr std::int32_t min_results_for_estimate = 3;

// The attribute has the compiler check each call's arguments against its format, which is argument
// 2, with the values from argument 3 on.
void add(std::string& s, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void add(std::string& s, const char* fmt, ...) {
  char c[256];
  va_list ap;
  va_start(ap, fmt);
  const int k = std::vsnprintf(c, sizeof c, fmt, ap);
  va_end(ap);
  // vsnprintf returns the length the whole text needed, not what it wrote. The min stops the
  // append at the 255 characters that c can hold, so a longer piece is cut, and a failed format
  // (negative) adds nothing.
  if (k > 0) s.append(c, std::min(static_cast<std::size_t>(k), sizeof c - 1));
}

const char* plural(std::int32_t n) { return n == 1 ? "" : "s"; }

std::string stamp(const std::tm& when) {
  char c[64];
  const std::size_t n = std::strftime(c, sizeof c, "%Y-%m-%d %H:%M:%S", &when);
  return std::string(c, n) + " progress: ";
}

// "generation g of n" in a log, "generation g/n" on the status line; the
// total only while g is one of the n (a driver may call past its maxgen).
void add_generation(std::string& s, const counts& c, const char* of) {
  add(s, "generation %d", c.generation);
  // With generations 50, generation 49 is the last to show "49/50"; 50 shows alone. The default
  // total of 0 shows none.
  if (c.generation < c.generations) add(s, "%s%d", of, c.generations);
}

void add_hosts(std::string& s, const counts& c) {
  if (c.hosts > 0) add(s, " on %d host%s", c.hosts, plural(c.hosts));
}

// A farm's rate: one decimal under 100 a second, whole above.
std::string rate_text(double rate) {
  std::string t;
  add(t, rate < 100 ? "%.1f" : "%.0f", rate);
  return t;
}

std::string best_text(double best) {
  std::string t;
  // Seven significant digits, without trailing zeros: 0.123456789 gives 0.1234568 and 2.50 gives
  // 2.5.
  add(t, "%.7g", best);
  return t;
}

}  // namespace

std::optional<duration> time_left(const counts& c, duration elapsed) {
  if (c.computed < min_results_for_estimate || c.results >= c.jobs) return std::nullopt;
  // Jobs answered without being sent shorten what is left but do not count towards the rate. With
  // 20 of 50 results in, 10 of them computed, after 60 s: 60 * 30 / 10 = 180 s. Multiplying first
  // keeps the division from losing precision early.
  return elapsed * (c.jobs - c.results) / c.computed;
}

std::string clock_text(duration d) {
  const long s = std::max(0L, static_cast<long>(
                                  std::chrono::duration_cast<std::chrono::seconds>(d).count()));
  std::string t;
  // 3725 s gives 1:02:05 and 125 s gives 2:05. Hours are not wrapped into days.
  if (s >= 3600)
    add(t, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    add(t, "%ld:%02ld", s / 60, s % 60);
  return t;
}

std::string status_line(const counts& c, int width, duration elapsed) {
  // The fields in their order on the line, and how much each is worth
  // keeping on a narrow terminal (the least worth goes first; the generation
  // and the results always stay).
  struct field {
    std::string t;
    int worth;
    bool joined;   // follows the field before it without a separator
  };
  constexpr int always = 10;
  // At most nine slots are used: a farm fills four and then five, a generation two and then six. A
  // new field must still fit here and in keep, since next does not check.
  std::array<field, 10> f;
  std::size_t nf = 0;
  auto next = [&](int worth, bool joined = false) -> std::string& {
    f[nf] = {{}, worth, joined};
    return f[nf++].t;
  };
  if (c.farm) {
    // A farm's searches have no generations of their own to count.
    add(next(always), "evaluations %lld", static_cast<long long>(c.evaluations));
    add(next(always), "in flight %d", c.jobs - c.results);
    if (c.rate > 0) next(3) = rate_text(c.rate) + "/s";
    if (c.best) next(7) = "best " + best_text(*c.best);
  } else {
    add_generation(next(always), c, "/");
    add(next(always), "results %d/%d", c.results, c.jobs);
  }
  add(next(5), "busy %d", c.busy);
  add(next(7), "alive %d/%d", c.live, c.members);
  // The text starts with its own blank and reads on from the alive field: "alive 8/8 on 2 hosts".
  // It must come straight after that field, because dropping a field also drops the joined ones
  // behind it.
  if (c.hosts > 0) add_hosts(next(2, true), c);
  add(next(6), "resent %d  lost %d", c.resent, c.lost);
  next(8) = clock_text(elapsed);
  if (!c.farm)
    if (const auto left = time_left(c, elapsed)) next(4) = "~" + clock_text(*left) + " left";

  // One column stays free. A width of 1 or less gives no room, and so an empty line, instead of a
  // negative number turned into a huge size.
  const std::size_t room = width > 1 ? static_cast<std::size_t>(width) - 1 : 0;
  std::array<bool, 10> keep{};
  std::fill_n(keep.begin(), nf, true);
  // This must count just as the joining loop below builds the line: two blanks before each kept
  // field, except the first and joined ones.
  auto length = [&] {
    std::size_t n = 0;
    bool first = true;
    for (std::size_t i = 0; i < nf; ++i) {
      if (!keep[i]) continue;
      n += f[i].t.size() + (first || f[i].joined ? 0 : 2);
      first = false;
    }
    return n;
  };
  // Example: at width 80 the room is 79. A line of 97 characters loses " on 2 hosts" (worth 2, 11
  // characters) and is 86 long, then "~4:00 left" (worth 4, 10 and its separator), and fits with
  // 74. On equal worth the earlier field goes, so the best goes before the alive count.
  while (length() > room) {
    std::size_t worst = nf;
    for (std::size_t i = 0; i < nf; ++i)
      if (keep[i] && f[i].worth < always && (worst == nf || f[i].worth < f[worst].worth))
        worst = i;
    // Just the fields of worth always are left; the resize below cuts them to the room.
    if (worst == nf) break;
    keep[worst] = false;
    // A joined field goes with the one it follows.
    for (std::size_t i = worst + 1; i < nf && f[i].joined; ++i) keep[i] = false;
  }

  std::string line;
  for (std::size_t i = 0; i < nf; ++i) {
    if (!keep[i]) continue;
    if (!line.empty() && !f[i].joined) line += "  ";
    line += f[i].t;
  }
  // The min matters: resize to more than the line's length would pad it with null characters. For
  // an empty line the search below finds nothing, and npos + 1 wraps to 0, a valid place to erase
  // from.
  line.resize(std::min(line.size(), room));
  // A cut between two fields would leave their separator at the end.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::string begun_line(const counts& c, const std::tm& when) {
  std::string s = stamp(when);
  add_generation(s, c, " of ");
  add(s, " begun: %d jobs", c.jobs);
  if (c.results > 0) add(s, " (%d answered without being sent)", c.results);
  add(s, ", %d of %d members alive", c.live, c.members);
  add_hosts(s, c);
  return s + "\n";
}

std::string count_line(const counts& c, duration elapsed, const std::tm& when) {
  std::string s = stamp(when);
  // A farm's line returns early, without a time left.
  if (c.farm) {
    add(s, "%lld evaluations done, %d in flight", static_cast<long long>(c.evaluations),
        c.jobs - c.results);
    if (c.rate > 0) s += ", " + rate_text(c.rate) + " a second";
    if (c.best) s += ", best " + best_text(*c.best) + " so far";
    add(s, ", %d busy, %d of %d alive", c.busy, c.live, c.members);
    add_hosts(s, c);
    add(s, ", %d sent again, %d lost, ", c.resent, c.lost);
    return s + clock_text(elapsed) + " elapsed\n";
  }
  add_generation(s, c, " of ");
  add(s, ": %d of %d results in, %d busy, %d of %d alive", c.results, c.jobs, c.busy, c.live,
      c.members);
  add_hosts(s, c);
  add(s, ", %d sent again, %d lost, ", c.resent, c.lost);
  s += clock_text(elapsed) + " elapsed";
  if (const auto left = time_left(c, elapsed)) s += ", about " + clock_text(*left) + " left";
  return s + "\n";
}

std::string ended_line(const counts& c, duration elapsed, const std::tm& when) {
  std::string s = stamp(when);
  add_generation(s, c, " of ");
  add(s, " ended: %d results in ", c.results);
  s += clock_text(elapsed);
  add(s, ", %d sent again, %d member%s lost", c.resent, c.lost, plural(c.lost));
  if (c.farm) {
    add(s, "; %lld evaluations done", static_cast<long long>(c.evaluations));
    if (c.best) s += ", best " + best_text(*c.best) + " so far";
  }
  return s + "\n";
}

std::string lost_line(const counts& c, std::int32_t member, std::int32_t tid, std::int32_t job,
                      const std::tm& when) {
  std::string s = stamp(when);
  // The task number is written in hexadecimal after a t, so 262146 reads t40002. The cast is there
  // because %x takes an unsigned value.
  add(s, "member %d (task t%x) lost", member, static_cast<unsigned>(tid));
  if (job > 0) add(s, ", holding job %d", job);
  add(s, "; %d of %d members alive", c.live, c.members);
  return s + "\n";
}

std::string resent_line(std::int32_t job, std::int32_t member, std::int32_t tid,
                        const std::tm& when) {
  std::string s = stamp(when);
  add(s, "job %d sent again, to member %d (task t%x)", job, member, static_cast<unsigned>(tid));
  return s + "\n";
}

}  // namespace communicate::progress_view
