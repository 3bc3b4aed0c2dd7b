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
//
// What the line says, and how it fits a terminal's width, is the pure part,
// progress_view.h; this file holds the state, the clock, the writes and the
// signals.
#include "progress.h"

#include <pvm3.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "communicate/queue_events.h"
#include "progress_view.h"
#include "queue_core.h"
#include "records/records.h"

namespace communicate::progress {

namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
namespace view = communicate::progress_view;

enum class mode { off, status, lines };

constexpr auto redraw_gap = milliseconds(200);   // at most five redraws a second
constexpr auto tick = seconds(1);                // the elapsed time on a shown line
constexpr auto line_gap = seconds(60);           // lines mode: one line a minute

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

void put(const std::string& s) { put(s.data(), s.size()); }

// The local time now, for the stamp of a line.
std::tm local_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  return tm;
}

class display final : public queue_listener, public queue_timer {
 public:
  void set_mode(mode m) { mode_ = m; }
  // The master object's display: its counts start afresh with each farm.
  void start_farm() {
    farm_ = true;
    evaluations_ = 0;
    computed_all_ = 0;
    worked_ = {};
    best_.reset();
  }
  void set_generation(std::int32_t g, std::int32_t n) {
    g_ = g;
    n_ = n;
    told_ = true;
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
          std::fill(tid_.begin(), tid_.end(), 0);
          std::fill(lost_.begin(), lost_.end(), 0);
        }
        // A master that did not say which generation this is (only the
        // evaluator does) gets the queue's own count, without a total.
        if (!told_) {
          g_ = e.generation - 1;
          n_ = -1;
        }
        told_ = false;
        if (in_generation_) worked_ += queue_clock::now() - began_;
        in_generation_ = true;
        begun_told_ = false;
        computed_ = 0;
        began_ = queue_clock::now();
        if (mode_ == mode::lines) began_wall_ = std::time(nullptr);
        last_line_ = began_;
        break;
      case queue_event_kind::member_lost:
        if (e.member >= 0) {
          slot(e.member);
          lost_[std::size_t(e.member)] = 1;
        }
        break;
      case queue_event_kind::result_in:
        ++computed_;
        ++computed_all_;
        [[fallthrough]];
      case queue_event_kind::job_answered:
        ++evaluations_;
        if (!e.result.empty() && !std::isnan(e.result[0]) && (!best_ || e.result[0] > *best_))
          best_ = e.result[0];
        break;
      default:
        break;
    }
    if (e.member >= 0 && e.tid != 0 && e.kind != queue_event_kind::member_lost) {
      slot(e.member);
      tid_[std::size_t(e.member)] = e.tid;
      // A member that gets a job is alive: a lost one replaced in its slot.
      lost_[std::size_t(e.member)] = false;
    }
    if (mode_ == mode::status)
      status_event(e);
    else
      lines_event(e);
    if (e.kind == queue_event_kind::generation_ended) worked_ += queue_clock::now() - began_;
  }

  std::optional<queue_clock::time_point> wake_at() const override {
    if (!in_generation_) return std::nullopt;
    if (mode_ == mode::lines) {
      // The queue asks before its first wait for a message, right after the
      // first hand-out: due at once, the line that the generation has begun
      // goes out then.
      if (!begun_told_) return began_;
      return last_line_ + line_gap;
    }
    if (pending_) return drawn_at_ + redraw_gap;
    if (shown_) return drawn_at_ + tick;
    return std::nullopt;
  }

  void on_wake(queue_clock::time_point now) override {
    if (!in_generation_) return;
    if (mode_ == mode::lines) {
      if (!begun_told_)
        tell_begun(now);
      else
        line(view::count_line(counts(), now - began_, local_now()), now);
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
    // Nothing to draw before generation_begun (a member found lost as the
    // queue starts): the counts are not this generation's yet.
    if (!in_generation_) return;
    const auto now = queue_clock::now();
    if (!shown_ || now - drawn_at_ >= redraw_gap)
      draw(now);
    else
      pending_ = true;
  }

  void lines_event(const queue_event& e) {
    // The line that a generation has begun waits for the first hand-out (so
    // that it can say on how many hosts the members are), which the queue's
    // first wait ends (on_wake). A generation whose every job was answered
    // never waits: its line comes before the next one. A member found lost
    // as the queue starts comes before generation_begun: its own line only.
    if (in_generation_ && !begun_told_ && e.kind != queue_event_kind::generation_begun &&
        e.kind != queue_event_kind::job_answered && e.kind != queue_event_kind::job_sent)
      tell_begun(queue_clock::now());
    switch (e.kind) {
      case queue_event_kind::member_lost:
        line(view::lost_line(counts(), e.member, e.tid, e.job, local_now()), queue_clock::now());
        break;
      case queue_event_kind::job_resent:
        line(view::resent_line(e.job, e.member, e.tid, local_now()), queue_clock::now());
        break;
      case queue_event_kind::generation_ended: {
        const auto now = queue_clock::now();
        line(view::ended_line(counts(), now - began_, local_now()), now);
        in_generation_ = false;
        break;
      }
      default:
        break;
    }
  }

  // Stamped with the time the generation began, not the time of writing.
  void tell_begun(queue_clock::time_point now) {
    begun_told_ = true;
    std::tm tm{};
    localtime_r(&began_wall_, &tm);
    line(view::begun_line(counts(), tm), now);
  }

  void line(const std::string& s, queue_clock::time_point now) {
    put(s);
    last_line_ = now;
  }

  // What the texts are made of: the queue's counts after its latest event,
  // and what the display adds.
  view::counts counts() const {
    const queue_event& e = last_;
    view::counts c;
    c.generation = g_;
    c.generations = n_;
    c.jobs = e.jobs;
    c.results = e.results;
    c.computed = computed_;
    c.busy = e.busy;
    c.members = e.members;
    c.live = e.live;
    c.hosts = hosts();
    c.resent = e.resent;
    c.lost = e.lost;
    if (farm_) {
      c.farm = true;
      c.evaluations = evaluations_;
      c.best = best_;
      // Over the time the farm had work: a search that breeds between its
      // batches does not lower it.
      const auto worked = std::chrono::duration<double>(
          worked_ + (in_generation_ ? queue_clock::now() - began_ : queue_clock::duration{}));
      if (computed_all_ >= 3 && worked.count() > 0) c.rate = double(computed_all_) / worked.count();
    }
    return c;
  }

  // Hosts of the members alive, told apart by the daemon part of their task
  // ids (members get their first job at once, so their ids are known).
  int hosts() const {
    std::vector<int> seen;
    const auto members = std::min(std::size_t(std::max(last_.members, 0)), tid_.size());
    for (std::size_t m = 0; m < members; ++m) {
      if (lost_[m] || tid_[m] == 0) continue;
      const int h = pvm_tidtohost(tid_[m]);
      if (std::find(seen.begin(), seen.end(), h) == seen.end()) seen.push_back(h);
    }
    return static_cast<int>(seen.size());
  }

  // The status line, as wide as the terminal allows (80 columns when it
  // does not say): a carriage return, the line, and an erase of what is
  // left of a longer line drawn before.
  void draw(queue_clock::time_point now) {
    winsize ws{};
    const int cols = ::ioctl(2, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 ? ws.ws_col : 80;
    // Marked before the first byte goes out: a signal that comes while the
    // line is being written (or just after) still finds it to wipe.
    on_screen = 1;
    put("\r" + view::status_line(counts(), cols, now - began_) + "\033[K");
    shown_ = true;
    pending_ = false;
    drawn_at_ = now;
  }

  mode mode_ = mode::off;
  std::int32_t g_ = 0, n_ = 0;
  bool told_ = false;   // set_generation before this generation
  queue_event last_{};
  bool in_generation_ = false;
  bool begun_told_ = false;
  bool shown_ = false;
  bool signals_set_ = false;
  bool pending_ = false;
  queue_clock::time_point began_{}, drawn_at_{}, last_line_{};
  std::time_t began_wall_ = 0;   // lines: when the generation began, for its first line
  std::int32_t computed_ = 0;   // results in from the workers, this generation
  // The master object's farm: over its life (start_farm).
  bool farm_ = false;
  std::int64_t evaluations_ = 0;        // results in and jobs answered
  std::int64_t computed_all_ = 0;       // results in from the workers
  queue_clock::duration worked_{};      // generations' time, the open one's not yet
  std::optional<double> best_;          // the largest first real of a result
  const void* group_ = nullptr;  // the group of the generations seen
  // By member index, grown as members are seen.
  std::vector<std::int32_t> tid_;
  std::vector<char> lost_;
  void slot(std::int32_t member) {
    if (std::size_t(member) >= tid_.size()) {
      tid_.resize(std::size_t(member) + 1, 0);
      lost_.resize(std::size_t(member) + 1, 0);
    }
  }
};

display the_display;

void wipe_hook() { the_display.wipe(); }
bool attached_hook = false;   // set by attach, for detach to take back

// How the display shows a setting here: automatic is the status line on a
// terminal that can erase a line (not TERM=dumb), else nothing.
mode mode_for(progress_mode setting) {
  switch (setting) {
    case progress_mode::automatic: {
      const char* term = std::getenv("TERM");
      return ::isatty(2) && !(term && std::string_view(term) == "dumb") ? mode::status : mode::off;
    }
    case progress_mode::lines:
      return mode::lines;
    case progress_mode::off:
      break;
  }
  return mode::off;
}

bool hooked = false;   // the record layer's hook is the display's

}  // namespace

void start(progress_mode setting) {
  const mode m = mode_for(setting);
  if (m == mode::off) return;
  the_display.set_mode(m);
  add_queue_listener(the_display);
  add_queue_timer(the_display);
  if (m == mode::status) {
    records::before_standard_write(wipe_hook);
    hooked = true;
  }
}

void attach(progress_mode setting, detail::queue_parties& parties) {
  const mode m = mode_for(setting);
  if (m == mode::off) return;
  the_display.set_mode(m);
  the_display.start_farm();
  parties.listeners.add(the_display);
  parties.timers.add(the_display);
  if (m == mode::status && !hooked) {
    records::before_standard_write(wipe_hook);
    hooked = true;
    attached_hook = true;
  }
}

void detach(detail::queue_parties& parties) {
  parties.listeners.remove(the_display);
  parties.timers.remove(the_display);
  if (attached_hook) {
    the_display.wipe();
    records::before_standard_write(nullptr);
    hooked = attached_hook = false;
  }
}

void generation(std::int32_t g, std::int32_t n) { the_display.set_generation(g, n); }

}  // namespace communicate::progress
