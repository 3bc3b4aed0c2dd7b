// The progress display (progress.h). It is one observer of the job queue:
// the queue's events update its counts, and its wake-ups (wake_at/on_wake)
// are the only clock it has. While the queue waits for a message it sleeps
// in its receive; a wake-up asked for here only bounds that sleep, so the
// display costs nothing between redraws and nothing at all when it is off.
//
//   status line (a terminal; carriage return, the line, erase to its end):
//     redrawn on events, at most every 200 ms (a pending redraw asks for a
//     wake-up at the end of the 200 ms), and once a second while shown, so
//     that the elapsed time moves while no message comes. Wiped at the end
//     of every generation and, through the record layer's hook, before
//     anything else reaches standard output or error.
//   lines (a log): one line when a generation begins and ends, one per
//     member lost and per job sent again, and one a minute in between.
#include "progress.h"

#include <pvm3.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string_view>

#include "communicate/queue_events.h"
#include "records/records.h"

namespace timing_driver::progress {

namespace {

using communicate::queue_clock;
using communicate::queue_event;
using communicate::queue_event_kind;
using std::chrono::milliseconds;
using std::chrono::seconds;

enum class mode { off, status, lines };

constexpr auto redraw_gap = milliseconds(200);   // at most five redraws a second
constexpr auto tick = seconds(1);                // the elapsed time on a shown line
constexpr auto line_gap = seconds(60);           // lines mode: one line a minute
constexpr int max_members = 257;
constexpr int min_results_for_estimate = 3;

// Bytes to standard error as they are; a failure is the display's own loss
// and never the program's.
void put(const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t k = ::write(2, p, n);
    if (k <= 0) return;
    p += k;
    n -= static_cast<std::size_t>(k);
  }
}

// Whether a status line is on the screen, for the signal handler below.
volatile std::sig_atomic_t on_screen = 0;

// A master ended by a signal (^C, a batch system's TERM) takes its status
// line with it, then ends by that signal as it would have without it.
void wipe_and_end(int sig) {
  if (on_screen) put("\r\033[K", 4);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

void wipe_on_signals() {
  for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    // A signal the program was told to ignore (a background job's ^C) or
    // one that has a handler already is left as it is.
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction sa {};
    sa.sa_handler = wipe_and_end;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(sig, &sa, nullptr);
  }
}

// A line being built in fixed storage.
struct text {
  char c[512];
  std::size_t n = 0;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (n >= sizeof c - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int k = std::vsnprintf(c + n, sizeof c - n, fmt, ap);
    va_end(ap);
    if (k > 0) n = std::min(n + static_cast<std::size_t>(k), sizeof c - 1);
  }
  std::string_view view() const { return {c, n}; }
};

// h:mm:ss, or m:ss under an hour.
void add_duration(text& t, queue_clock::duration d) {
  const long s = std::max(0L, static_cast<long>(std::chrono::duration_cast<seconds>(d).count()));
  if (s >= 3600)
    t.add("%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    t.add("%ld:%02ld", s / 60, s % 60);
}

class display final : public communicate::queue_observer {
 public:
  void set_mode(mode m) { mode_ = m; }
  void set_generation(std::int32_t g, std::int32_t n) {
    g_ = g;
    n_ = n;
  }

  void on_event(const queue_event& e) override {
    last_ = e;
    last_.exec = nullptr;   // valid only during the call
    last_.params = {};
    last_.result = {};
    switch (e.kind) {
      case queue_event_kind::generation_begun:
        // Members lost stay lost for the group's later generations; another
        // group starts afresh.
        if (e.exec != group_) {
          group_ = e.exec;
          tid_.fill(0);
          lost_.fill(false);
        }
        in_generation_ = true;
        begun_told_ = false;
        computed_ = 0;
        began_ = queue_clock::now();
        last_line_ = began_;
        break;
      case queue_event_kind::member_lost:
        if (e.member >= 0 && e.member < max_members) lost_[std::size_t(e.member)] = true;
        break;
      case queue_event_kind::result_in:
        ++computed_;
        break;
      default:
        break;
    }
    if (e.member >= 0 && e.member < max_members && e.tid != 0 &&
        e.kind != queue_event_kind::member_lost) {
      tid_[std::size_t(e.member)] = e.tid;
      // A member that gets a job is alive: a lost one replaced in its slot.
      lost_[std::size_t(e.member)] = false;
    }
    if (mode_ == mode::status)
      status_event(e);
    else
      lines_event(e);
  }

  std::optional<queue_clock::time_point> wake_at() const override {
    if (!in_generation_) return std::nullopt;
    if (mode_ == mode::lines) return last_line_ + line_gap;
    if (pending_) return drawn_at_ + redraw_gap;
    if (shown_) return drawn_at_ + tick;
    return std::nullopt;
  }

  void on_wake(queue_clock::time_point now) override {
    if (!in_generation_) return;
    if (mode_ == mode::lines) {
      text t;
      stamp(t);
      add_generation(t);
      t.add(": ");
      add_counts(t, now, true);
      line(t, now);
    } else {
      draw(now);
    }
  }

  // The record layer's hook: nothing of the status line stays on the screen
  // (carriage return, then erase to the end of the line).
  void wipe() {
    if (!shown_) return;
    put("\r\033[K", 4);
    shown_ = false;
    on_screen = 0;
    // Drawn again at the next event or wake-up, not at once: the record
    // that follows is written first.
    pending_ = in_generation_;
  }

 private:
  void status_event(const queue_event& e) {
    // Installed at the first generation, after PVM has set the process up
    // (joining PVM sets signal handling of its own).
    if (!signals_set_) {
      signals_set_ = true;
      wipe_on_signals();
    }
    if (e.kind == queue_event_kind::generation_ended) {
      in_generation_ = false;
      pending_ = false;
      wipe();
      return;
    }
    const auto now = queue_clock::now();
    if (!shown_ || now - drawn_at_ >= redraw_gap)
      draw(now);
    else
      pending_ = true;
  }

  void lines_event(const queue_event& e) {
    // The line that a generation has begun waits for the first hand-out (a
    // job for every member alive, or for every job not answered), so that it
    // can say on how many hosts the members are.
    if (!begun_told_ && e.kind != queue_event_kind::generation_begun &&
        e.kind != queue_event_kind::job_answered &&
        (e.kind != queue_event_kind::job_sent || e.busy >= std::min(e.live, e.jobs - e.results))) {
      begun_told_ = true;
      text t;
      stamp(t);
      add_generation(t);
      t.add(" begun: %d jobs", e.jobs);
      if (e.results > 0) t.add(" (%d answered without being sent)", e.results);
      t.add(", %d of %d members alive", e.live, e.members);
      add_hosts(t);
      line(t, queue_clock::now());
    }
    switch (e.kind) {
      case queue_event_kind::member_lost: {
        text t;
        stamp(t);
        t.add("member %d (task t%x) lost", e.member, static_cast<unsigned>(e.tid));
        if (e.job > 0) t.add(", holding job %d", e.job);
        t.add("; %d of %d members alive", e.live, e.members);
        line(t, queue_clock::now());
        break;
      }
      case queue_event_kind::job_resent: {
        text t;
        stamp(t);
        t.add("job %d sent again, to member %d (task t%x)", e.job, e.member,
              static_cast<unsigned>(e.tid));
        line(t, queue_clock::now());
        break;
      }
      case queue_event_kind::generation_ended: {
        const auto now = queue_clock::now();
        text t;
        stamp(t);
        add_generation(t);
        t.add(" ended: %d results in ", e.results);
        add_duration(t, now - began_);
        t.add(", %d sent again, %d member%s lost", e.resent, e.lost, e.lost == 1 ? "" : "s");
        line(t, now);
        in_generation_ = false;
        break;
      }
      default:
        break;
    }
  }

  void line(text& t, queue_clock::time_point now) {
    t.add("\n");
    put(t.c, t.n);
    last_line_ = now;
  }

  static void stamp(text& t) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    t.add("%s progress: ", when);
  }

  void add_generation(text& t) const {
    if (n_ >= g_)
      t.add("generation %d of %d", g_, n_);
    else
      t.add("generation %d", g_);
  }

  // Hosts of the members alive, told apart by the daemon part of their task
  // ids (members get their first job at once, so their ids are known).
  int hosts() const {
    std::array<int, max_members> seen{};
    std::size_t n = 0;
    const auto members = std::size_t(std::clamp<int>(last_.members, 0, max_members));
    for (std::size_t m = 0; m < members; ++m) {
      if (lost_[m] || tid_[m] == 0) continue;
      const int h = pvm_tidtohost(tid_[m]);
      const auto end = seen.begin() + static_cast<std::ptrdiff_t>(n);
      if (std::find(seen.begin(), end, h) == end) seen[n++] = h;
    }
    return static_cast<int>(n);
  }

  void add_hosts(text& t) const {
    const int h = hosts();
    if (h > 0) t.add(" on %d host%s", h, h == 1 ? "" : "s");
  }

  // Time left for this generation: the results still to come at the rate
  // of the results computed so far (jobs answered without being sent took
  // no time, so they do not count in the rate).
  bool estimate(queue_clock::time_point now, queue_clock::duration& left) const {
    const queue_event& e = last_;
    if (computed_ < min_results_for_estimate || e.results >= e.jobs) return false;
    left = (now - began_) * (e.jobs - e.results) / computed_;
    return true;
  }

  void add_counts(text& t, queue_clock::time_point now, bool words) const {
    const queue_event& e = last_;
    t.add("%d of %d results in, %d busy, %d of %d alive", e.results, e.jobs, e.busy, e.live,
          e.members);
    add_hosts(t);
    t.add(", %d sent again, %d lost, ", e.resent, e.lost);
    add_duration(t, now - began_);
    t.add(" elapsed");
    queue_clock::duration left{};
    if (words && estimate(now, left)) {
      t.add(", about ");
      add_duration(t, left);
      t.add(" left");
    }
  }

  // The status line: fields in their order on the line, and how much each
  // is worth keeping when the terminal is narrow (the least worth goes
  // first); a line that is still too long is cut. Never wider than the
  // terminal less one column, so that it never wraps.
  void draw(queue_clock::time_point now) {
    const queue_event& e = last_;
    struct field {
      text t;
      int worth;
      bool joined;   // follows the field before it without a separator
    };
    field f[8];
    int nf = 0;
    auto next = [&](int worth, bool joined = false) -> text& {
      f[nf].t.n = 0;
      f[nf].worth = worth;
      f[nf].joined = joined;
      return f[nf++].t;
    };
    if (n_ >= g_)
      next(10).add("generation %d/%d", g_, n_);
    else
      next(10).add("generation %d", g_);
    next(10).add("results %d/%d", e.results, e.jobs);
    next(5).add("busy %d", e.busy);
    next(7).add("alive %d/%d", e.live, e.members);
    if (const int h = hosts(); h > 0) next(2, true).add(" on %d host%s", h, h == 1 ? "" : "s");
    next(6).add("resent %d  lost %d", e.resent, e.lost);
    add_duration(next(8), now - began_);
    queue_clock::duration left{};
    if (estimate(now, left)) {
      text& t = next(4);
      t.add("~");
      add_duration(t, left);
      t.add(" left");
    }

    winsize ws{};
    const std::size_t cols = ::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    const std::size_t room = cols > 1 ? cols - 1 : 1;
    bool keep[8];
    std::fill(keep, keep + nf, true);
    auto length = [&] {
      std::size_t n = 0;
      bool first = true;
      for (int i = 0; i < nf; ++i) {
        if (!keep[i]) continue;
        n += f[i].t.n + (first || f[i].joined ? 0 : 2);
        first = false;
      }
      return n;
    };
    while (length() > room) {
      int worst = -1;
      for (int i = 0; i < nf; ++i)
        if (keep[i] && f[i].worth < 10 && (worst < 0 || f[i].worth < f[worst].worth)) worst = i;
      if (worst < 0) break;
      keep[worst] = false;
      // A joined field goes with the one it follows.
      for (int i = worst + 1; i < nf && f[i].joined; ++i) keep[i] = false;
    }

    text t;
    t.add("\r");
    bool first = true;
    for (int i = 0; i < nf; ++i) {
      if (!keep[i]) continue;
      t.add("%s%.*s", first || f[i].joined ? "" : "  ", static_cast<int>(f[i].t.n), f[i].t.c);
      first = false;
    }
    t.n = std::min(t.n - 1, room) + 1;
    // What is left of a longer line drawn before goes.
    t.add("\033[K");
    put(t.c, t.n);
    on_screen = 1;
    shown_ = true;
    pending_ = false;
    drawn_at_ = now;
  }

  mode mode_ = mode::off;
  std::int32_t g_ = 0, n_ = 0;
  queue_event last_{};
  bool in_generation_ = false;
  bool begun_told_ = false;
  bool shown_ = false;
  bool signals_set_ = false;
  bool pending_ = false;
  queue_clock::time_point began_{}, drawn_at_{}, last_line_{};
  std::int32_t computed_ = 0;   // results in from the workers, this generation
  const void* group_ = nullptr;  // the group of the generations seen
  std::array<std::int32_t, max_members> tid_{};
  std::array<bool, max_members> lost_{};
};

display the_display;
bool started = false;

void wipe_hook() { the_display.wipe(); }

}  // namespace

void start() {
  if (started) return;
  started = true;
  const char* v = std::getenv("PLASMA_PROGRESS");
  const std::string_view value = v ? v : "";
  mode m;
  if (value.empty() || value == "auto") {
    // A terminal that cannot erase a line (TERM=dumb) gets nothing.
    const char* term = std::getenv("TERM");
    m = ::isatty(2) && !(term && std::string_view(term) == "dumb") ? mode::status : mode::off;
  }
  else if (value == "lines")
    m = mode::lines;
  else if (value == "off")
    m = mode::off;
  else {
    text t;
    t.add("PLASMA_PROGRESS=%.*s: not one of auto, lines, off", static_cast<int>(value.size()),
          value.data());
    records::end_fatal(t.view());
  }
  if (m == mode::off) return;
  the_display.set_mode(m);
  communicate::add_queue_observer(the_display);
  if (m == mode::status) records::before_standard_write(wipe_hook);
}

void generation(std::int32_t g, std::int32_t n) { the_display.set_generation(g, n); }

}  // namespace timing_driver::progress
